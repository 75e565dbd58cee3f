#!/usr/bin/env bash
# Checks the Windows build's DLLs with objdump: jlsfilter.dll exports exactly the
# five undecorated entry points and imports from Tavkern.dll and Tavcolor.dll by
# ordinal only; the stand-ins export their services by ordinal only (NONAME).
# usage: check-dll.sh OBJDUMP BUILD_DIR ORDINALS_HEADER
set -euo pipefail
objdump=$1
build=$2
ordinals_header=$3
passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "PASS: $what"; passed=$((passed + 1))
    else echo "FAIL: $what"; failed=$((failed + 1)); fi
}

dump=$("$objdump" -p "$build/jlsfilter.dll")

# Names in the export table: the lines after "[Ordinal/Name Pointer] Table".
exported_names() {
    awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on && !/^[ \t]*$/ {on=0}' <<<"$1" | sort
}
# The import lines of one DLL: from "DLL Name: X" to the next blank line.
imports_of() {
    awk -v dll="$2" 'tolower($0) ~ "dll name: " tolower(dll) {on=1; next} on && /^[ \t]*$/ {if (seen) on=0; next} on {seen=1; print}' <<<"$1" |
        grep -Ev 'vma:|Hint/Ord|^[ \t]*$' || true
}
# objdump shows an import by ordinal as "<vma> <ordinal> <none>" and an import by
# name as "<vma> <hint> <name>".
named_imports() { awk 'NF >= 3 && $3 != "<none>" {print $3}' <<<"$1"; }

expected=$(printf '%s\n' fltInfo fltLoad fltLoadBuffer fltSave fltSaveBuffer | sort)
names=$(exported_names "$dump")
check "jlsfilter.dll exports exactly fltInfo fltLoad fltLoadBuffer fltSave fltSaveBuffer (got: $(echo $names))" \
    test "$names" = "$expected"

check "jlsfilter.dll imports from Tavkern.dll" test -n "$(imports_of "$dump" Tavkern.dll)"
for dll in Tavkern.dll Tavcolor.dll; do
    named=$(named_imports "$(imports_of "$dump" "$dll")")
    check "jlsfilter.dll imports from $dll by ordinal only${named:+ (by name: $(echo $named))}" test -z "$named"
done

kernel_dump=$("$objdump" -p "$build/Tavkern.dll")
kernel_names=$(exported_names "$kernel_dump")
check "Tavkern.dll exports no service by name" bash -c "! grep -q '^Host' <<<\"$kernel_names\""
check "Tavkern.dll exports its test controls by name" grep -q '^TavkernBlocksHeld$' <<<"$kernel_names"
# Every service of the ordinal lists stands at its ordinal.
exported_ordinals() { sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' <<<"$1"; }
missing_ordinals() {  # missing_ordinals DUMP LIST_NAME
    local have; have=$(exported_ordinals "$1")
    sed -n "/#define $2(X)/,/^\$/p" "$ordinals_header" | grep -o 'X([A-Za-z]*, [0-9]*' |
        while IFS=', ' read -r name ordinal; do
            grep -qx "$ordinal" <<<"$have" || echo "${name#X(}@$ordinal"
        done
}
missing=$(missing_ordinals "$kernel_dump" JLS_KERNEL_SERVICES)
check "Tavkern.dll exports every kernel service at its ordinal${missing:+ (missing: $(echo $missing))}" test -z "$missing"
color_dump=$("$objdump" -p "$build/Tavcolor.dll")
missing=$(missing_ordinals "$color_dump" JLS_COLOR_SERVICES)
check "Tavcolor.dll exports ColorApply at its ordinal${missing:+ (missing: $(echo $missing))}" test -z "$missing"
color_names=$(exported_names "$color_dump")
check "Tavcolor.dll exports nothing by name" test -z "$color_names"

# No DLL beyond the system's: the runtime is linked in statically.
for file in jlsfilter.dll Tavkern.dll Tavcolor.dll jls.exe abi_check.exe; do
    deps=$("$objdump" -p "$build/$file" | awk '/DLL Name:/ {print $3}' |
        grep -Eiv '^(kernel32|msvcrt|user32|advapi32|ntdll|shell32|ucrtbase|api-ms-win-.*|tavkern|tavcolor|jlsfilter)\.dll$' || true)
    check "$file needs no runtime DLL${deps:+ (needs: $(echo $deps))}" test -z "$deps"
done

echo "$passed passed, $failed failed"
test "$failed" -eq 0
