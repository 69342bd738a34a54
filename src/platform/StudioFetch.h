// The studio classes' synchronous fetch, on libcurl.
#pragma once

// Installs the libcurl fetch as the studio's fetch hook.
void StudioFetch_InstallCurl();
