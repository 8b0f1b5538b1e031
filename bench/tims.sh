#!/usr/bin/env bash
# Small TIM files for the benchmarks, made here, byte by byte. Sourced:
#
#   make_tims COUNT FOLDER
#
# writes COUNT 32 x 32 4-bit CLUT TIM files of 576 bytes into FOLDER, named
# t1.tim ... with their numbers padded to one width (t0001.tim ... for
# 1000): a file header, a 16-colour CLUT block, then 8 x 32 units of image
# data. File i differs from the others in its first two pixel bytes (i
# modulo 256, then i / 256), so each is a texture of its own.
make_tims() {
  local count=$1 folder=$2 i name index
  # Everything but those two bytes, as printf escapes (a shell variable
  # cannot hold the zero bytes themselves).
  local head='\x10\x00\x00\x00\x08\x00\x00\x00'
  head+='\x2c\x00\x00\x00\x00\x00\xe0\x01\x10\x00\x01\x00'
  head+='\x00\x00\x21\x04\x42\x08\x63\x0c\x84\x10\xa5\x14\xc6\x18\xe7\x1c'
  head+='\x08\x21\x29\x25\x4a\x29\x6b\x2d\x8c\x31\xad\x35\xce\x39\xef\x3d'
  head+='\x0c\x02\x00\x00\x00\x00\x00\x00\x08\x00\x20\x00'
  local row='\x01\x23\x45\x67\x89\xab\xcd\xef' rest=""
  for ((i = 0; i < 63; i++)); do rest+=$row; done
  rest+='\x01\x23\x45\x67\x89\xab'
  for ((i = 1; i <= count; i++)); do
    printf -v name '%0*d' "${#count}" "$i"
    printf -v index '\\x%02x\\x%02x' $((i % 256)) $((i / 256))
    printf '%b' "$head$index$rest" >"$folder/t$name.tim"
  done
}
