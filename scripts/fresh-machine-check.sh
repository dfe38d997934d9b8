#!/usr/bin/env bash
# Runs the README's getting-started commands, as written, on a fresh minimal Debian: makes one
# with debootstrap (--variant=minbase bookworm), copies a clean clone of this repository's HEAD
# into it, and runs every `sh` block of the README's "Getting started" section in order, in one
# shell in the clone's folder, with `sudo ` dropped (the commands run as root there). Then
# checks what they left: the demo disk cut into its 41 files.
#
#   scripts/fresh-machine-check.sh [DIR]
#
# Needs root (debootstrap, chroot, mounts), debootstrap and git. DIR (default: a new folder
# under /var/tmp) receives the system and is removed afterwards unless KEEP=1. MIRROR names
# the Debian mirror (default http://deb.debian.org/debian).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
mirror=${MIRROR:-http://deb.debian.org/debian}
suite=bookworm

if [[ $(id -u) != 0 ]]; then
    echo "fresh-machine-check: needs root (debootstrap, chroot)" >&2
    exit 1
fi
for program in debootstrap git chroot mount; do
    command -v "$program" >/dev/null || { echo "fresh-machine-check: needs $program" >&2; exit 1; }
done

root=${1:-$(mktemp -d /var/tmp/fresh-machine.XXXXXX)}
mkdir -p "$root"
mounted=()
cleanup() {
    local index
    for ((index = ${#mounted[@]} - 1; index >= 0; --index)); do
        umount -l "${mounted[$index]}" 2>/dev/null || true
    done
    if [[ ${KEEP:-0} != 1 ]]; then
        rm -rf --one-file-system "$root"
    fi
}
trap cleanup EXIT

# The README's commands: the `sh` blocks of its "Getting started" section, in order.
commands=$(awk '
    /^## / { section = ($0 == "## Getting started") }
    section && /^```sh$/ { block = 1; next }
    block && /^```$/ { block = 0; next }
    block { print }
' "$top/README.md")
if [[ -z $commands ]]; then
    echo "fresh-machine-check: no sh block in the README's Getting started section" >&2
    exit 1
fi
commands=$(sed 's/^sudo //; s/\([;&|]\) *sudo /\1 /g' <<<"$commands")

echo "==== debootstrap --variant=minbase $suite $root"
if [[ ! -x $root/usr/bin/apt-get ]]; then
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
        { tail -n 30 "$root.debootstrap.log"; exit 1; }
    rm -f "$root.debootstrap.log"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
for place in proc dev dev/pts; do
    mkdir -p "$root/$place"
done
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")

echo "==== a clean clone of $(git -C "$top" rev-parse --short HEAD)"
rm -rf "$root/root/d88cut"
git clone --quiet --no-hardlinks "$top" "$root/root/d88cut"

echo "==== the README's commands"
printf '%s\n' "$commands"
printf 'set -ex\ncd /root/d88cut\n%s\n' "$commands" >"$root/root/getting-started.sh"
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash /root/getting-started.sh

# The quick start cut the demo disk: its 41 files beside it.
cut=$(find "$root/root/d88cut/demo" -type f ! -name demo.d88 | wc -l)
if [[ $cut != 41 ]]; then
    echo "fresh-machine-check: the quick start left $cut files, not 41" >&2
    exit 1
fi
echo "==== the README's commands passed on a fresh $suite"
