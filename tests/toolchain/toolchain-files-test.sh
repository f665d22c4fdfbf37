#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Firmware files as toolchains make them, none written by this project:
# ELF from arm-none-eabi-gcc (an ordinary linker script, one that puts the
# ELF and program headers in the first segment, a small page size) and from
# the host's gcc; Intel HEX and S-records from objcopy and srec_cat, with the
# changes files meet on the way (CRLF, lower case, blank lines, shuffled
# records, a byte-order mark, Ctrl-Z). Each must convert byte for byte to
# what `objcopy -O binary` makes; each damaged one (a comment, junk, text
# after the end, a file cut short) must be refused, naming the line.
#
#   toolchain-files-test.sh CORVALE_FLASH
set -euo pipefail
flash=$(realpath "$1")
for tool in arm-none-eabi-gcc arm-none-eabi-objcopy srec_cat gcc objcopy; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps --tests)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A Cortex-M firmware of about 6 KB: vector table, code, a table in flash,
# initialised data stored in flash and copied to RAM, and .bss.
{
  echo 'typedef unsigned int u32;'
  echo 'extern u32 _estack, _sidata, _sdata, _edata, _sbss, _ebss;'
  echo 'int counter = 42; short trim[3] = {7, 8, 9};'
  printf 'const unsigned char table[6000] = {'
  for ((i = 0; i < 6000; i += 1)); do printf '%d,' $(((i * 7 + 3) % 251)); done
  echo '};'
  cat <<'C'
u32 scratch[16];
void Reset_Handler(void);
__attribute__((section(".isr_vector"), used)) const void* vectors[] = {&_estack, Reset_Handler};
int main(void) { for (;;) { counter += table[counter & 1023] + trim[counter & 1]; scratch[counter & 15]++; } }
void Reset_Handler(void) {
    u32 *s = &_sidata, *d = &_sdata;
    while (d < &_edata) *d++ = *s++;
    for (d = &_sbss; d < &_ebss;) *d++ = 0;
    main();
}
C
} > fw.c

memory='MEMORY { FLASH (rx) : ORIGIN = 0x08004000, LENGTH = 48K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
ENTRY(Reset_Handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);'
cat > plain.ld <<LD
$memory
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT> FLASH
  .bss : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM
}
LD
cat > phdrs.ld <<LD
$memory
PHDRS { flash PT_LOAD FILEHDR PHDRS; ram PT_LOAD; bss PT_LOAD; }
SECTIONS {
  . = ORIGIN(FLASH) + SIZEOF_HEADERS;
  .isr_vector : ALIGN(0x100) { KEEP(*(.isr_vector)) } > FLASH :flash
  .text : { *(.text*) *(.rodata*) . = ALIGN(4); } > FLASH :flash
  _sidata = LOADADDR(.data);
  .data : { _sdata = .; *(.data*) . = ALIGN(4); _edata = .; } > RAM AT> FLASH :ram
  .bss : { _sbss = .; *(.bss*) *(COMMON) . = ALIGN(4); _ebss = .; } > RAM :bss
}
LD
cflags=(-mcpu=cortex-m3 -mthumb -Os -g -ffreestanding -nostdlib -nostartfiles)
arm-none-eabi-gcc "${cflags[@]}" -T plain.ld fw.c -o plain.elf
arm-none-eabi-gcc "${cflags[@]}" -T phdrs.ld fw.c -o phdrs.elf
arm-none-eabi-gcc "${cflags[@]}" -T plain.ld -Wl,-z,max-page-size=0x10 fw.c -o smallpage.elf
arm-none-eabi-objcopy -O binary plain.elf fw.bin
size=$(stat -c %s fw.bin)
[ "$size" -gt 6000 ] && [ "$size" -lt 7000 ] || fail "the reference image is $size bytes"
# The case the headers make: the first loadable segment starts at offset 0.
arm-none-eabi-readelf -lW phdrs.elf | grep -Eq 'LOAD +0x000000 ' ||
  fail "phdrs.elf does not put the headers in its first segment"

# converts FILE REFERENCE [OPTION...]: convert gives REFERENCE byte for byte.
converts() {
  local file=$1 reference=$2
  shift 2
  rm -f out.bin
  if ! "$flash" "$@" convert "$file" out.bin >convert.log 2>&1; then
    fail "$file: convert failed: $(cat convert.log)"
  elif ! cmp -s out.bin "$reference"; then
    fail "$file: not the same bytes as $reference ($(stat -c %s out.bin) against $(stat -c %s "$reference"))"
  fi
}

# refused FILE TEXT: convert and write exit 65, say TEXT, send nothing.
refused() {
  local file=$1 text=$2 code=0
  "$flash" convert "$file" out.bin >refused.log 2>&1 || code=$?
  [ "$code" -eq 65 ] || fail "$file: convert exit $code, not 65"
  grep -qF -- "$text" refused.log || fail "$file: convert did not say '$text': $(cat refused.log)"
  code=0
  "$flash" --simulate write "$file" >refused.log 2>&1 || code=$?
  [ "$code" -eq 65 ] || fail "$file: write exit $code, not 65"
  ! grep -q "Corvale found" refused.log || fail "$file: write looked for a device"
}

for elf in plain phdrs smallpage; do
  arm-none-eabi-objcopy -O binary $elf.elf $elf.ref.bin
  cmp -s $elf.ref.bin fw.bin || fail "$elf.elf: objcopy gives another image than plain.elf"
  converts $elf.elf fw.bin
done

# Intel HEX and S-records, as each tool writes them.
arm-none-eabi-objcopy -O ihex plain.elf objcopy.hex
arm-none-eabi-objcopy -O srec plain.elf objcopy.srec
srec_cat fw.bin -binary -offset 0x08004000 -o srec_cat.hex -intel -obs 255
srec_cat fw.bin -binary -offset 0x08004000 -o srec_cat.s37 -motorola -address-length=4 -obs 64
srec_cat fw.bin -binary -offset 0x4000 -o low.s19 -motorola -address-length=2
srec_cat fw.bin -binary -offset 0x4000 -o low.s28 -motorola -address-length=3 -obs 8
srec_cat fw.bin -binary -offset 0x08004000 -o start.s37 -motorola -execution-start-address=0x08004009
for file in objcopy.hex objcopy.srec srec_cat.hex srec_cat.s37 low.s19 low.s28 start.s37; do
  converts "$file" fw.bin
done
sed 's/$/\r/' objcopy.hex >crlf.hex
tr 'A-F' 'a-f' <objcopy.hex >lower.hex
sed 'G' objcopy.srec >blank-lines.srec
{ head -n 1 srec_cat.s37; sed '1d;$d' srec_cat.s37 | shuf --random-source=fw.bin; tail -n 1 srec_cat.s37; } >shuffled.s37
{ printf '\xEF\xBB\xBF'; cat objcopy.hex; } >bom.hex
{ cat objcopy.hex; printf '\x1A'; } >ctrl-z.hex
cp objcopy.hex named.txt
for file in crlf.hex lower.hex blank-lines.srec shuffled.s37 bom.hex ctrl-z.hex named.txt; do
  converts "$file" fw.bin
done

# Gaps: two copies 1 KiB apart, filled as srec_cat fills them.
srec_cat fw.bin -binary -offset 0x08004000 fw.bin -binary -offset 0x08006000 -o gap.hex -intel
end=$((0x08006000 + size))
srec_cat gap.hex -intel -fill 0x00 0x08004000 $end -offset -0x08004000 -o gap-zero.bin -binary
srec_cat gap.hex -intel -fill 0xFF 0x08004000 $end -offset -0x08004000 -o gap-ff.bin -binary
converts gap.hex gap-ff.bin
converts gap.hex gap-zero.bin --fill 0

# A program linked for the host: its first segment holds the headers too.
printf 'static const char m[] = "host"; int v = 7;\nvoid _start(void) { for (;;) v += m[v & 3]; }\n' >host.c
gcc -Os -static -nostdlib -no-pie -o host.elf host.c
objcopy --gap-fill 0xFF -O binary host.elf host.bin
converts host.elf host.bin

# Damaged files: refused, the line named.
{ echo '# firmware 1.2.3'; cat objcopy.hex; } >comment.hex
{ cat objcopy.hex; echo 'Done.'; } >trailer.hex
head -n 50 objcopy.hex >cut.hex
head -n -1 srec_cat.s37 >cut.s37
sed '20s/^:10/:1X/' objcopy.hex >junk.hex
head -c 1000 plain.elf >cut.elf
refused comment.hex "line 1: not an Intel HEX record"
refused trailer.hex "more after the end-of-file record"
refused cut.hex "line 50 is the last, and the file has no end-of-file record: it may be cut short"
refused cut.s37 "no termination record"
refused junk.hex "line 20: not an Intel HEX record"
refused cut.elf "beyond the end of the file"
# A raw image named .hex: its name and its content disagree, and both are named.
cp fw.bin looks-like.hex
refused looks-like.hex "its name (.hex) says Intel HEX, but it holds no Intel HEX"
# ...unless the user says it is raw: then it is sent as it stands.
converts comment.hex comment.hex --format raw

# What write says it will write, and info's account of the ELF file.
"$flash" --simulate write plain.elf >write.log 2>&1 || fail "write plain.elf: $(cat write.log)"
grep -qx "Image: ELF, $size bytes at 0x08004000-$(printf '0x%08X' $((0x08004000 + size - 1))), $(((size + 31) / 32)) pages." write.log ||
  fail "write plain.elf did not say what it writes: $(head -n 1 write.log)"
"$flash" info phdrs.elf >info.log || fail "info phdrs.elf failed"
for section in .isr_vector .text .data; do
  grep -q "section $section\$" info.log || fail "info does not list $section: $(cat info.log)"
done
# gzip's trailer holds the CRC-32 of what it packed, little-endian.
crc=$(gzip -c fw.bin | tail -c 8 | head -c 4 | od -An -tx1 | awk '{ printf "0x%s%s%s%s", toupper($4), toupper($3), toupper($2), toupper($1) }')
grep -qx "CRC-32:  $crc" info.log || fail "info gives another CRC-32 than gzip's $crc: $(grep CRC info.log)"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all toolchain files convert as objcopy does, and every damaged one is refused"
