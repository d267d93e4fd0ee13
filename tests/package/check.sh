#!/usr/bin/env bash
# Checks of the Debian package scripts/package writes into the build folder.
# Usage: check.sh BUILD_DIR VERSION SOURCE_DIR lintian|contents|library|slideshow|manpage|screensavers
set -euo pipefail
build=$1 version=$2 source=$3 check=$4
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
deb=$build/zibblez-ss_${version}_${arch}.deb
private=usr/lib/$multiarch/zibblez_ss

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$deb" ] || fail "$deb is missing: run scripts/package first"
for built in "$build/installed/zibblez_ss" "$build/zibblez-ss-sources" "$build/libzibbledllz.so" "$build/zibbledllz-web.so" "$build/zibbledllz-decode"; do
  [ "$deb" -nt "$built" ] || fail "$deb is older than $built: run scripts/package again"
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$work/root"

runpath() {  # the RUNPATH of an ELF file; fails if it carries an RPATH
  local dynamic
  dynamic=$(readelf -d "$1")
  ! grep -q '(RPATH)' <<<"$dynamic" || fail "$1 has an RPATH, which LD_LIBRARY_PATH cannot override"
  sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic"
}

case $check in
lintian)
  lintian --fail-on error,warning --no-tag-display-limit "$deb"
  ;;

contents)
  listing=$(dpkg-deb -c "$deb")
  files=$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$listing" | sort)
  expected=$(sort <<EOF
-rwxr-xr-x root/root ./usr/bin/zibblez-ss-sources
-rwxr-xr-x root/root ./usr/bin/zibblez_ss
-rw-r--r-- root/root ./$private/libzibbledllz.so
-rw-r--r-- root/root ./$private/zibbledllz-web.so
lrwxrwxrwx root/root ./usr/libexec/xscreensaver/zibblez_ss
lrwxrwxrwx root/root ./usr/libexec/xsecurelock/saver_zibblez_ss
-rwxr-xr-x root/root ./usr/libexec/zibblez_ss/launcher
-rwxr-xr-x root/root ./usr/libexec/zibblez_ss/zibbledllz-decode
-rw-r--r-- root/root ./usr/share/applications/screensavers/zibblez_ss.desktop
-rw-r--r-- root/root ./usr/share/doc/zibblez-ss/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/zibblez-ss/copyright
-rw-r--r-- root/root ./usr/share/man/man1/zibblez-ss-sources.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/zibblez_ss.1.gz
-rw-r--r-- root/root ./usr/share/xscreensaver/config/zibblez_ss.xml
EOF
)
  [ "$files" = "$expected" ] || fail "package files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$files") || true)"
  ! awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$listing" | grep . ||
    fail "a folder is not root-owned rwxr-xr-x"

  # No maintainer scripts and no conffiles: removing the package leaves nothing.
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ')
  [ "$control" = "./control ./md5sums " ] || fail "control archive holds: $control"

  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = zibblez-ss ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project $version"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
  [ "$(field Recommends)" = "fonts-wine, xdg-utils, qt6-wayland, ca-certificates" ] || fail "Recommends: $(field Recommends)"
  [ "$(field Suggests)" = "xss-lock | xautolock | swayidle, mate-backgrounds" ] || fail "Suggests: $(field Suggests)"
  [ "$(field Enhances)" = "mate-screensaver, xscreensaver, xsecurelock" ] || fail "Enhances: $(field Enhances)"
  depends=$(field Depends)
  for needed in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo libcurl4 libxml2 \
                libheif1 libwebp7 libwebpdemux2 libspng0 libjxl0.7 libgif7 libtiff6 libraw20 libseccomp2 libsystemd0; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
  done
  ! grep -qi zibbledllz <<<"$depends" || fail "Depends names the private library: $depends"

  changelog=$(zcat "$work/root/usr/share/doc/zibblez-ss/changelog.gz")
  [ "$(dpkg-parsechangelog -l- -S Version <<<"$changelog")" = "$version" ] ||
    fail "the changelog's latest entry is not $version"
  (cd "$work/root" && md5sum --quiet -c <(dpkg-deb -I "$deb" md5sums)) || fail "md5sums do not match"
  ;;

library)
  program=$work/root/usr/bin/zibblez_ss
  library=$work/root/$private/libzibbledllz.so
  module=$work/root/$private/zibbledllz-web.so
  decoder=$work/root/usr/libexec/zibblez_ss/zibbledllz-decode
  # The build-tree program finds the library beside it, the installed one in
  # its private folder; the library itself searches nowhere special, and
  # opens its web module and runs its decoder helper by their full paths.
  while read -r file want; do
    got=$(runpath "$file")
    [ "$got" = "$want" ] || fail "RUNPATH of $file is '$got', not '$want'"
  done <<EOF
$build/zibblez_ss \$ORIGIN
$program \$ORIGIN/../lib/$multiarch/zibblez_ss
$library
$module
$decoder
$work/root/usr/bin/zibblez-ss-sources
EOF
  # The network half's libraries are the module's alone (libsystemd: the metered check).
  needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | paste -sd ' '; }
  for network in libcurl libxml2 libsystemd; do
    ! grep -q "$network" <<<"$(needed "$library")" || fail "the library needs $network: $(needed "$library")"
    grep -q "$network" <<<"$(needed "$module")" || fail "the module does not need $network: $(needed "$module")"
  done
  # The photo formats' decoders are the helper's alone.
  for decoding in libheif libwebp libspng libjxl libgif libtiff libraw libseccomp; do
    ! grep -q "$decoding" <<<"$(needed "$library") $(needed "$module")" || fail "the library needs $decoding"
    grep -q "$decoding" <<<"$(needed "$decoder")" || fail "the helper does not need $decoding: $(needed "$decoder")"
  done

  resolved=$(env -u LD_LIBRARY_PATH ldd "$program")
  ! grep -q 'not found' <<<"$resolved" || fail "unresolved libraries:
$resolved"
  found=$(sed -n 's/^\s*libzibbledllz\.so => \(\S*\) .*/\1/p' <<<"$resolved")
  [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$library")" ] ||
    fail "libzibbledllz.so resolves to '$found', not the packaged $library"

  # /c is a command line that ends at once; the loader must still bind the library.
  status=0
  output=$(env -u LD_LIBRARY_PATH -u DISPLAY "$program" /c 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "usr/bin/zibblez_ss /c: status $status, output: $output"
  # The sources command carries the web module's code and needs nothing private.
  status=0
  output=$(env -u LD_LIBRARY_PATH "$work/root/usr/bin/zibblez-ss-sources" --help 2>&1) || status=$?
  [ "$status" -eq 0 ] && grep -q '^Usage: zibblez-ss-sources' <<<"$output" ||
    fail "usr/bin/zibblez-ss-sources --help: status $status, output: $output"
  ;;

slideshow)
  # One picture of four coloured quadrants in a folder the settings file names.
  mkdir -p "$work/config/zibbledllz" "$work/pictures" "$work/home" "$work/run"
  chmod 700 "$work/run"
  convert -size 160x120 xc:'#ff0000' xc:'#00c800' +append \
    \( -size 160x120 xc:'#0000ff' xc:'#dcdc00' +append \) -append -quality 95 "$work/pictures/quadrants.jpg"
  printf '# pictures for the slideshow\n\n%s\n' "$work/pictures" >"$work/config/zibbledllz/folders"

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  display=:$(head -1 "$work/display")

  # The picture fills the band between the text lines, centred a little below
  # the screen's middle; one point well inside each quadrant.
  points="490,380 790,380 490,680 790,680"
  near() {  # near RRGGBB RRGGBB: every channel within 40
    local i a b
    for i in 0 2 4; do
      a=$((16#${1:i:2})) b=$((16#${2:i:2}))
      [ $((a > b ? a - b : b - a)) -le 40 ] || return 1
    done
  }
  # quadrants: whether the screen shows the picture; $seen is what it shows.
  quadrants() {
    local format p tl tr bl br
    import -display "$display" -window root "$work/shot.ppm" 2>/dev/null || return 1
    format=""
    for p in $points; do format+="%[hex:p{$p}] "; done
    seen=$(convert "$work/shot.ppm" -depth 8 -format "$format" info:) || return 1
    [[ $seen =~ ^([0-9A-F]{6} ){4}$ ]] || return 1
    read -r tl tr bl br <<<"$seen"
    near "$tl" FF0000 && near "$tr" 00C800 && near "$bl" 0000FF && near "$br" DCDC00
  }
  # show: starts the packaged program as $program and waits for the picture.
  show() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
      XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
      "$work/root/usr/bin/zibblez_ss" /s >"$work/program.log" 2>&1 &
    program=$!
    pids+=("$program")
    seen=""
    for _ in $(seq 60); do
      sleep 0.5
      quadrants && return 0
    done
    fail "the quadrants did not appear at $points (seen $seen); program output:
$(cat "$work/program.log")"
  }
  # The files of the library's network half that the program has mapped.
  network_half() {
    awk '{ print $6 }' "/proc/$program/maps" | grep -E '/(zibbledllz-web\.so|libcurl[^/]*|libxml2[^/]*)$' | sort -u
  }

  # The photo formats' decoders, which run in the helper only.
  decoders() {
    awk '{ print $6 }' "/proc/$program/maps" |
      grep -E '/lib(heif|de265|aom|dav1d|x265|webp|webpdemux|spng|jxl|gif|tiff|raw|raw_r|seccomp)[.-][^/]*$' | sort -u
  }

  show
  [ -z "$(network_half)" ] || fail "showing a folder, the program maps the network half: $(network_half)"
  [ -z "$(decoders)" ] || fail "showing a JPEG folder, the program maps decoders: $(decoders)"
  kill "$program"
  wait "$program" 2>/dev/null || true
  for _ in $(seq 60); do quadrants || break; sleep 0.5; done
  ! quadrants || fail "the picture stayed on the screen after the program ended"

  # A web source named too, where nothing listens: the packaged library opens
  # the packaged module, from its own folder, while the folder's picture shows.
  printf '%s\nhttp://127.0.0.1:9/feed.rss\n' "$work/pictures" >"$work/config/zibbledllz/folders"
  show
  grep -qx "/$private/zibbledllz-web.so" <<<"$(network_half | sed "s|^$work/root||")" ||
    fail "the program maps no packaged module: $(network_half)"
  ;;

manpage)
  # Each page's source and its packaged, compressed copy.
  for page in "$source/docs/zibblez_ss.1" "$work/root/usr/share/man/man1/zibblez_ss.1.gz" \
              "$source/docs/zibblez-ss-sources.1" "$work/root/usr/share/man/man1/zibblez-ss-sources.1.gz"; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt")
    [ -z "$warnings" ] || fail "$page renders with warnings:
$warnings"
    for section in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
      grep -q "^$section" "$work/page.txt" || fail "$page has no $section section"
    done
  done
  ;;

screensavers)
  # mate-screensaver lists the .desktop files of category Screensaver under
  # applications/screensavers and runs a theme's command only when it is an
  # executable in one of its hack folders (named by its full path, or found
  # there by name).
  theme=$work/root/usr/share/applications/screensavers/zibblez_ss.desktop
  [ -f "$theme" ] || fail "no mate-screensaver theme"
  key() { sed -n "s/^$1=//p" "$theme"; }
  [ "$(key Type)" = Application ] || fail "Type: $(key Type)"
  [ "$(key Categories)" = "Screensaver;" ] || fail "Categories: $(key Categories)"
  read -r command args <<<"$(key Exec)"
  [ "$args" = /s ] || fail "Exec runs '$command' with '$args', not /s"
  known="/usr/lib/xscreensaver /usr/libexec/xscreensaver /usr/lib/mate-screensaver/mate-screensaver
         /usr/lib/mate-screensaver/xscreensaver"
  found=""
  for dir in $known; do
    if [[ $command == /* ]]; then
      [ "$(dirname "$command")" = "$dir" ] && found=$command
    elif [ -e "$work/root$dir/$command" ]; then
      found=$dir/$command
      break
    fi
  done
  [ -n "$found" ] || fail "Exec '$command' is in none of mate-screensaver's hack folders"
  [ "$(key TryExec)" = "$found" ] || [ "$(key TryExec)" = "$command" ] || fail "TryExec: $(key TryExec)"
  # The links in the hosts' folders (xsecurelock's: saver_NAME) resolve,
  # inside the package, to the launcher, which runs the packaged program by
  # its full path and refuses what it does not know.
  launcher=usr/libexec/zibblez_ss/launcher
  for link in "$found" /usr/libexec/xsecurelock/saver_zibblez_ss; do
    target=$(cd "$work/root" && realpath -m --relative-to=. "./$link")
    [ -L "$work/root$link" ] && [ "$target" = $launcher ] || fail "$link leads to '$target', not $launcher"
  done
  [ -x "$work/root/$launcher" ] || fail "$launcher is not executable"
  grep -qx "program='/usr/bin/zibblez_ss'" "$work/root/$launcher" || fail "$launcher does not run /usr/bin/zibblez_ss"
  status=0
  output=$(env -i "$work/root/$launcher" -x 2>&1) || status=$?
  [ "$status" -eq 2 ] && [[ $output == "launcher: unknown argument '-x'"* ]] ||
    fail "$launcher -x: status $status, output: $output"

  # xscreensaver's settings read the description of the hack its programs
  # line names: zibblez_ss, run with /s.
  description=$work/root/usr/share/xscreensaver/config/zibblez_ss.xml
  xmllint --noout "$description" || fail "$description is not well-formed"
  [ "$(xmllint --xpath 'string(/screensaver/@name)' "$description")" = zibblez_ss ] ||
    fail "the description names another hack"
  [ "$(xmllint --xpath 'string(/screensaver/command/@arg)' "$description")" = /s ] ||
    fail "the description's command is not /s"
  ;;

*)
  fail "unknown check $check"
  ;;
esac
