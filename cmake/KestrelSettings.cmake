# Build and deployment settings. The cipher's key and constants live here so
# that no value of them is written in the code; a deployment overrides them
# with -D on the cmake command line.
set(KESTREL_CRYPT_KEY "0x2A5E" CACHE STRING "Cipher start key K (16-bit)")
set(KESTREL_CRYPT_C1 "0xCE6D" CACHE STRING "Cipher constant C1 (16-bit)")
set(KESTREL_CRYPT_C2 "0x58BF" CACHE STRING "Cipher constant C2 (16-bit)")
# Ed25519 public key (64 hex digits) that release descriptions must be signed
# with. Empty: releases are accepted unsigned.
set(KESTREL_RELEASE_PUBKEY "" CACHE STRING "Release signing public key, hex")
