#!/usr/bin/env bash
# The recipe of the `image` target: lays the image's files out in
# BUILD/image/, builds localhost/pelvorin-server:VERSION (and :latest) with
# podman from them, offline, and writes the image to
# BUILD/pelvorin-server-VERSION.oci.tar, which `podman load -i` reads.
#
#   build-image.sh BUILD VERSION SERVER MONITOR STRIP
# SERVER and MONITOR are the statically linked programs.
set -euo pipefail
build=$1 version=$2 server=$3 monitor=$4 strip=$5
here=$(cd "$(dirname "$0")" && pwd)
image=localhost/pelvorin-server
stage=$build/image
archive=$build/pelvorin-server-$version.oci.tar

command -v podman >/dev/null || { echo "podman is missing: apt-get install podman" >&2; exit 1; }

rm -rf "$stage"
mkdir -p "$stage/rootfs/usr/lib/pelvorin-server" "$stage/rootfs/usr/bin" "$stage/rootfs/etc/pelvorin-server" \
  "$stage/rootfs/var/lib" "$stage/state"
"$strip" -o "$stage/rootfs/usr/lib/pelvorin-server/pelvorin-server" "$server"
"$strip" -o "$stage/rootfs/usr/bin/pelvorin-monitor" "$monitor"
# As in the package: the server reads server.cfg beside itself, a link to the
# file the operator mounts over.
ln -s /etc/pelvorin-server/server.cfg "$stage/rootfs/usr/lib/pelvorin-server/server.cfg"
install -m 0644 "$here/server.cfg" "$stage/rootfs/etc/pelvorin-server/server.cfg"
# The state folder: the server's user's alone.
chmod 0700 "$stage/state"
# Names for the numeric ids, so that tools inside and out can show them.
printf 'root:x:0:0:root:/:/nonexistent\npelvorin:x:10001:10001:Pelvorin Server:/nonexistent:/nonexistent\n' \
  >"$stage/rootfs/etc/passwd"
printf 'root:x:0:\npelvorin:x:10001:\n' >"$stage/rootfs/etc/group"
chmod -R go-w "$stage/rootfs"

previous=$(podman image inspect --format '{{.Id}}' "$image:$version" 2>/dev/null || true)
podman build --pull=never --network none --squash --quiet --build-arg "VERSION=$version" \
  -t "$image:$version" -t "$image:latest" -f "$here/Containerfile" "$stage" >/dev/null
# The build this one replaces, unless a container still uses it.
if [ -n "$previous" ] && [ "$previous" != "$(podman image inspect --format '{{.Id}}' "$image:$version")" ]; then
  podman rmi "$previous" >/dev/null 2>&1 || true
fi
rm -f "$archive"
podman save --quiet --format oci-archive -o "$archive" "$image:$version"
size=$(podman image inspect --format '{{.Size}}' "$image:$version")
echo "Built $image:$version ($((size / 1024)) KiB) and $archive"
