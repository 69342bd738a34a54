/*
 * Hashes the machine's id behind a fixed purpose string and keeps the hex digest in a
 * function-local static, so the returned pointer stays valid until the process shuts down.
 */
#include "io/DeviceId.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/text/SHA1.h"

namespace {

std::string ReadMachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    FILE* f = fopen(path, "rb");
    if (!f) continue;
    char line[128] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    // Cutting the line end matters: a file with only a blank line then counts as missing and the
    // next path is tried.
    line[strcspn(line, "\r\n")] = '\0';
    if (got && line[0]) return line;
  }
  return "";
}

// An application-specific digest of the machine id: stable on one machine, and not the id itself.
std::string DeriveDeviceId() {
  const std::string machine = ReadMachineId();
  if (machine.empty()) return "NOT YET SUPPORTED";
  static const char kPurpose[] = "kelvane-runner device id\n";
  SHA1Context context;
  SHA1_Digest2(&context, kPurpose, sizeof kPurpose - 1, machine.data(), machine.size());
  char hex[41];
  SHA1_WriteHex(&context, hex);
  return hex;
}

}  // namespace

const char* Platform_GetDeviceId() {
  static const std::string s_id = DeriveDeviceId();
  return s_id.c_str();
}
