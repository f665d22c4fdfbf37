#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs everything of the project that runs under Node with the Node a fresh
# Debian 12 installs (nodejs 18), whatever Node this machine carries: the
# WebHID link's contract, the page's logic and the engine, the page in
# Debian's Chromium, and the vendor's site maker. A fresh Debian 12 root,
# made here by mmdebstrap from this machine's apt sources with nodejs and
# chromium, gets copies of the built site, the link's test program and the
# page's tests. Needs root (chroot) and the Debian archive.
#
#   debian-node-test.sh WEB_BUILD_DIR WORK_DIR
# WEB_BUILD_DIR is the web preset's build folder (build/web).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$here/lib.sh"
CHECK_TAG=DEBIAN-NODE
web_build=$(realpath "$1")
work=$(realpath -m "$2")
root=$work/root
for built in "$web_build/web/site/flasher.js" "$web_build/web/web_link_contract_tests.js"; do
  [ -e "$built" ] || { echo "missing $built (build the web preset first)" >&2; exit 1; }
done

rm -rf --one-file-system "$work"
mkdir -p "$work"
[ -n "${KEEP_ROOT:-}" ] || trap 'rm -rf --one-file-system "$root"' EXIT

mapfile -t sources < <(apt_sources)
echo "Making a fresh Debian 12 root with its nodejs and chromium ..."
if ! mmdebstrap --quiet --variant=apt --mode=root --include=nodejs,chromium bookworm "$root" \
  "${sources[@]}" >"$work/mmdebstrap.log" 2>&1; then
  tail -n 30 "$work/mmdebstrap.log"
  check "a Debian 12 root with nodejs and chromium" false
  finish
fi

# The tests find one another by relative paths, as in the source tree.
mkdir -p "$root/work/web" "$root/work/tests/support" "$root/work/build"
cp -r "$source_dir/web/tests" "$source_dir/web/page" "$source_dir/web/make-site.mjs" "$root/work/web/"
cp -r "$source_dir/tests/support/vm" "$root/work/tests/support/"
cp -r "$source_dir/tests/data" "$root/work/tests/"
cp -r "$web_build/web/site" "$root/work/build/site"
cp "$web_build/web/web_link_contract_tests.js" "$root/work/build/"

# In a mount namespace of its own, so that /proc, /dev and /dev/shm (which
# Chromium needs) leave with it, whatever ends the run. Where this runs in a
# chroot itself, its / is no mount point and cannot be made private: there
# the mounts keep the propagation they have, and are taken down after the
# command.
propagation=()
unshare --mount true 2>/dev/null || propagation=(--propagation unchanged)
in_root() {
  unshare --mount "${propagation[@]}" --fork bash -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/dev/shm"
    status=0
    chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
      CORVALE_WEB_SITE=/work/build/site CORVALE_CHROMIUM=/usr/bin/chromium "$@" || status=$?
    umount "$root/dev/shm"
    umount -R "$root/dev" "$root/proc"
    exit $status' _ "$root" "$@"
}

node_version=$(in_root node --version)
debians_node() {
  local candidate
  candidate=$(chroot "$root" dpkg-query -W -f='${Version}' nodejs)
  [[ $node_version = v18.* ]] && [[ $candidate = 18.* ]] ||
    { echo "node $node_version from nodejs $candidate"; return 1; }
}
check "the root's node is Debian 12's own ($node_version)" debians_node

# Each suite's output is kept and shown only when it fails.
suite() { # LOG COMMAND...
  local log=$work/$1
  shift
  in_root "$@" >"$log" 2>&1 || { tail -n 60 "$log"; return 1; }
}
check "the WebHID link's contract" suite link-contract.log node /work/build/web_link_contract_tests.js
check "the page's logic and the engine (flasher, agreement, offer, drawing, faults)" suite page-logic.log \
  node --test /work/web/tests/flasher.test.mjs /work/web/tests/agreement.test.mjs /work/web/tests/offer.test.mjs \
    /work/web/tests/drawing.test.mjs /work/web/tests/faults.test.mjs
check "the page in Debian's Chromium, driven from Node" suite page-in-chromium.log \
  node --test /work/web/tests/page.test.mjs /work/web/tests/site.test.mjs
makes_a_site() {
  printf ':0400000001020304F2\n:00000001FF\n' >"$root/tmp/app.hex"
  suite make-site.log node /work/web/make-site.mjs /work/build/site /tmp/vendor sensor 1.0.0 /tmp/app.hex &&
    grep -q '"sha256"' "$root/tmp/vendor/firmware.json"
}
check "the vendor's site maker, as scripts/package --site runs it" makes_a_site

finish
