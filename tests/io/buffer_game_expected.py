# The lines the buffer game shows: the cursor after the thirteen writes, the values read back,
# and the digests of b"abc" (MD5, SHA-1, and zlib's CRC-32 XOR 0xFFFFFFFF: the buffer keeps the
# CRC register without its final inversion).
import hashlib
import struct
import zlib

sizes = struct.calcsize("<BbHhIifdB") + 2 + len(b"hello") + 1 + 8 + len(b"text")
print(sizes)
for line in ["200", "-100", "60000", "-30000", "4000000000", "-2000000000", "1.50", "0.25", "3.25", "1",
             "hello", "123456789012", "text"]:
    print(line)
print(hashlib.md5(b"abc").hexdigest())
print(hashlib.sha1(b"abc").hexdigest())
print(zlib.crc32(b"abc") ^ 0xFFFFFFFF)
print("1")  # buffer_exists of the digested buffer
