// The HTTP client on libcurl's multi interface, installed as the request handler at start-up.
#pragma once

void HttpCurl_Install();
void HttpCurl_Uninstall();
