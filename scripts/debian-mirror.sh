#!/usr/bin/env bash
# Prints the Debian archive this machine's apt is set up with (the main component of a Debian
# suite, not the security one), for the scripts that make Debian roots with debootstrap.
set -euo pipefail
apt-cache policy | awk '
  /^ *[0-9]+ [a-z+]+:\/\// { url = $2 }
  /^ *release .*o=Debian,.*l=Debian,c=main/ && url != "" { print url; exit }'
