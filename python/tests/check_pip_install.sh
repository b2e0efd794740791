#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# What the README tells users to type, in a scratch folder: a virtual
# environment over Debian's packages, `pip install --no-build-isolation
# ./python` with no package index (offline), then a fingerprint of the
# sample recording, compared with the program's.
# Usage: check_pip_install.sh SOURCE_DIR WORK_DIR PYTHON CLI SAMPLE
set -eu
source_dir=$1 work_dir=$2 python=$3 cli=$4 sample=$5
case "$sample" in /*) ;; *) sample=$PWD/$sample ;; esac
case "$cli" in /*) ;; */*) cli=$PWD/$cli ;; esac

rm -rf "$work_dir"
mkdir -p "$work_dir/tree"
# A copy of the tree without its build folders: pip builds inside ./python.
tar -C "$source_dir" --exclude=./build --exclude=./python/build \
  --exclude='./python/*.egg-info' --exclude=./.git -cf - . | tar -C "$work_dir/tree" -xf -

cd "$work_dir/tree"
"$python" -m venv --system-site-packages "$work_dir/env"
"$work_dir/env/bin/pip" install --no-build-isolation --no-index ./python

cd "$work_dir"
got=$("$work_dir/env/bin/python" -c '
import sys, brivelstone
print(*brivelstone.fingerprint_file(sys.argv[1]).values.tolist())' "$sample")
expected=$("$cli" fingerprint "$sample" | cut -f2)
if [ "$got" != "$expected" ]; then
  echo "the installed package gives '$got', the program '$expected'" >&2
  exit 1
fi
echo "pip install: the installed package gives the program's values"

# The cluster command pip installs, on a local cluster of one worker.
indexed=$("$work_dir/env/bin/brivelstone-cluster" --workers 1 "$work_dir/index.db" "$sample" | cut -f2)
if [ "$indexed" != added ]; then
  echo "brivelstone-cluster says '$indexed' for the sample, not 'added'" >&2
  exit 1
fi
echo "pip install: brivelstone-cluster indexes the sample"
