#!/usr/bin/env bash
# The tests load the bundles of the build they belong to, whatever a user has
# installed: a user whose ~/.lv2 holds a newer-looking copy of the plug-in
# (another name, a higher version) and whose data folder is set elsewhere.
# Without the tests' own environment JUCE's LV2 host takes the user's copy
# (checked first, so this test shows something); with it, the build's.
#
#   user-installed.sh PRIVATE_ENV LV2_FOLDER PLUGIN_TEST_BINARY
set -u
private_env="$1" lv2_folder="$2" binary="$3"
user="$(mktemp -d "${TMPDIR:-/tmp}/strelo-user-XXXXXX")" || exit 1
trap 'rm -rf "$user"' EXIT
mkdir -p "$user/.lv2" "$user/data"
cp -r "$lv2_folder/Strelo 2.lv2" "$user/.lv2/"
sed -i -e 's/doap:name "Strelo 2"/doap:name "Installed Copy"/' \
       -e 's/lv2:microVersion [0-9]*/lv2:microVersion 99/' "$user/.lv2/Strelo 2.lv2/dsp.ttl"
filter="--gtest_filter=PluginBundles.JuceHostLoadsTheLv2Plugin"
if HOME="$user" STRELO_DATA_DIR="$user/data" "$binary" "$filter" >"$user/plain.log" 2>&1; then
  echo "the user's copy in ~/.lv2 was not taken without the tests' environment: this test shows nothing"
  exit 1
fi
grep -q "Installed Copy" "$user/plain.log" || { cat "$user/plain.log"; exit 1; }
if ! HOME="$user" STRELO_DATA_DIR="$user/data" LV2_PATH="$user/.lv2" "$private_env" "$lv2_folder" "$binary" "$filter"; then
  echo "the tests' environment let the user's installed copy in"
  exit 1
fi
echo "the build's bundle was loaded, not the user's copy"
