// Certificates made at test time with openssl: nothing is built in or committed.
#pragma once
#include <string>

#include "support/Command.h"
#include "support/TempFolder.h"

// A CA and two server certificates it signed: one for localhost, one for
// another name.
class TestCertificates {
 public:
  TestCertificates() {
    const std::string d = m_dir.Path();
    const std::string cmd =
        "cd '" + d +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=KvTestCA "
        "2>/dev/null && for n in good:localhost other:other.example; do f=${n%%:*}; h=${n#*:}; "
        "openssl req -newkey rsa:2048 -nodes -keyout $f.key -out $f.csr -subj /CN=$h 2>/dev/null && "
        "printf 'subjectAltName=DNS:%s\\n' $h > $f.ext && "
        "openssl x509 -req -in $f.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $f.pem -days 2 -extfile $f.ext "
        "2>/dev/null || exit 1; done; echo made";
    m_ok = RunCommand(cmd).output.find("made") != std::string::npos;
  }
  bool ok() const { return m_ok; }
  std::string Path(const char* file) const { return m_dir.Path() + "/" + file; }

 private:
  TempFolder m_dir;
  bool m_ok = false;
};
