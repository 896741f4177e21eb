#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build folder, unpacked into an empty root, its
# files checked by the desktop's and the software centre's validators and lintian, and the unpacked program
# started the way the menu starts it (its entry's command, the working folder the home folder) with the program
# folder read-only: the main window appears, the store is made in the user's data folder, the page library is
# found (a page of a local map server sees `$`), and nothing is written beside the program.
#
# installedPackage.sh BUILD_DIR VERSION WITH_COLLECT(0|1)
set -euo pipefail
build=$(cd "$1" && pwd) version=$2 withCollect=$3
# A display of its own: windows of other tests running at the same time must not take its clicks.
if [[ -z "${CORVID_PACKAGE_TEST_DISPLAY:-}" ]]; then
    exec env CORVID_PACKAGE_TEST_DISPLAY=1 xvfb-run -a -s "-screen 0 1920x1200x24" "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 30 "$log" >&2; done
    exit 1
}

# The package.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || fail "cpack"
arch=$(dpkg --print-architecture)
deb="$work/out/corvid_${version}_${arch}.deb"
[[ -f "$deb" ]] || fail "no $(basename "$deb")"
[[ "$(dpkg-deb -f "$deb" Package)/$(dpkg-deb -f "$deb" Version)" == "corvid/$version" ]] || fail "control fields"
# dpkg-shlibdeps named the libraries' packages, the browser engine's helper process among them.
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6core6 libqt6webenginecore6-bin libsqlite3-0 libcurl4; do
    [[ "$depends" == *"$needed ("* ]] || fail "Depends lacks $needed: $depends"
done
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || fail "lintian"

root="$work/root"
dpkg-deb -x "$deb" "$root"
id=io.github.corvid.Corvid
expected=(
    usr/bin/corvid
    usr/libexec/corvid/corvid
    usr/libexec/corvid/corvid-cmd
    usr/share/corvid/libs/jqlite
    usr/share/corvid/translations/corvid_en.qm
    usr/share/applications/$id.desktop
    usr/share/metainfo/$id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/share/doc/corvid/changelog.gz
    usr/share/doc/corvid/copyright
    usr/share/man/man1/corvid.1.gz
)
for size in 16 24 32 48 64 128 256 512; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
if [[ "$withCollect" == 1 ]]; then
    expected+=(usr/bin/corvid-collect usr/libexec/corvid/corvid-collect usr/share/man/man1/corvid-collect.1.gz)
fi
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) \
    >"$work/files.log" || fail "file list (< expected, > packaged)"
for command in corvid $([[ "$withCollect" == 1 ]] && echo corvid-collect); do
    [[ "$(readlink "$root/usr/bin/$command")" == "../libexec/corvid/$command" ]] || fail "usr/bin/$command link"
done
desktop-file-validate "$root/usr/share/applications/$id.desktop" >"$work/desktop.log" 2>&1 || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
    fail "metainfo"
for size in 16 256; do
    identify "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q " PNG ${size}x${size} " ||
        fail "icon ${size}x${size}"
done

# A map page on 127.0.0.1 that reports whether the page library reached it.
mkdir -p "$work/site"
cat >"$work/site/index.html" <<'HTML'
<!DOCTYPE html><html><body><p>map</p><script>
var probe = setInterval(function () {
    if (typeof window.$ === 'function' && $('p').length === 1) {
        clearInterval(probe);
        new Image().src = '/library-found';
    }
}, 100);
</script></body></html>
HTML
python3 -u - "$work/site" "$work/port" >"$work/server.log" 2>&1 <<'PY' &
import functools, http.server, sys
server = http.server.ThreadingHTTPServer(
    ('127.0.0.1', 0), functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1]))
open(sys.argv[2] + '.tmp', 'w').write(str(server.server_port))
__import__('os').rename(sys.argv[2] + '.tmp', sys.argv[2])
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 100); do [[ -f "$work/port" ]] && break; sleep 0.1; done
[[ -f "$work/port" ]] || fail "map server"

# The menu's command, from the menu's working folder, with an empty home and the program folder read-only.
home="$work/home"
mkdir "$home"
command=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop")
(cd "$root" && find . -printf '%p %s %T@ %m\n' | sort) >"$work/before"
user=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" PATH="$root/usr/bin:$PATH"
      QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update")
cd "$home"
export QTWEBENGINE_DISABLE_SANDBOX=1 # the engine's sandbox needs privileges a test machine may not grant
readOnly() { # readOnly COMMAND...: runs a command of the unpacked root as a user, the root read-only
    if [[ $(id -u) -eq 0 ]]; then
        # Root writes through any permission; a read-only mount of the unpacked root stops it as it stops a user.
        unshare -m sh -c 'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' "$root" "${user[@]}" "$@"
    else
        "${user[@]}" "$@"
    fi
}
[[ $(id -u) -eq 0 ]] || chmod -R a-w "$root"
# The batch collector from the same read-only folder, against the simulated map service of this build: it finds
# the installed page library (the working folder has none) and stores into the user's data folder.
if [[ "$withCollect" == 1 ]]; then
    mapsim="$build/corvid-mapsim"
    [[ -x "$mapsim" ]] || fail "no $mapsim"
    "$mapsim" --port 0 >"$work/mapsim.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -qo 'http://127.0.0.1:[0-9]*' "$work/mapsim.log" && break; sleep 0.1; done
    simulated=$(grep -o 'http://127.0.0.1:[0-9]*' "$work/mapsim.log" | head -n 1)
    [[ -n "$simulated" ]] || fail "simulated map service"
    readOnly env CORVID_MAP_URL="$simulated/maps" CORVID_SEARCH_MATCH="${simulated#http://}/search" \
        corvid-collect --max-pages 2 dentist >"$work/collect.log" 2>&1 || fail "corvid-collect"
    grep -Eq '^queries 1, pages 2, stored [1-9][0-9]*, duplicates [0-9]+, failed 0, emails 0$' "$work/collect.log" ||
        fail "corvid-collect's summary"
fi

# The window, as the menu starts it.
readOnly env CORVID_MAP_URL="http://127.0.0.1:$(cat "$work/port")/index.html" \
    CORVID_UPDATE_URL=http://127.0.0.1:1/UpdateInfo.xml QT_QPA_PLATFORM=xcb "$command" >"$work/corvid.log" 2>&1 &
corvid=$!
pids+=("$corvid")

window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
waitFor() { # waitFor SECONDS COMMAND...: until the command succeeds
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        kill -0 "$corvid" 2>/dev/null || fail "corvid ended"
        ((SECONDS < deadline)) || return 1
        sleep 0.25
    done
}
hasWindow() { [[ -n "$(window "$1")" ]]; }
waitFor 60 hasWindow " V${version}\$" || fail "no main window"
data="$home/.local/share/Corvid"
[[ "$(head -c 15 "$data/dwz.db" 2>/dev/null)" == "SQLite format 3" ]] || fail "no store in $data"

# 打开浏览器 in the main window, then 进入map in the collector's window: the map page loads and the library runs.
# A window may be shown a moment before it takes clicks: a click is repeated until its effect shows.
clickUntil() { # clickUntil WINDOW X Y TEST...
    local target=$1 x=$2 y=$3; shift 3
    for _ in $(seq 15); do
        xdotool mousemove --window "$target" "$x" "$y" click 1
        waitFor 4 "$@" && return 0
    done
    return 1
}
collectorShown() { hasWindow "^Corvid浏览器"; }
clickUntil "$(window " V${version}\$")" 240 29 collectorShown || fail "the collector's window did not open"
libraryFound() { grep -q "GET /library-found" "$work/server.log"; }
clickUntil "$(window "^Corvid浏览器")" 45 20 libraryFound || fail "the map page never saw the page library"

kill "$corvid"
wait "$corvid" 2>/dev/null || true
(cd "$root" && find . -printf '%p %s %T@ %m\n' | sort) >"$work/after"
diff "$work/before" "$work/after" >"$work/root.log" || fail "the program folder changed"
# The home folder holds the user's data, config and cache folders and nothing of the program besides (.pki is the
# browser engine's certificate store, which it makes on its own).
stray=$(cd "$home" && find . -mindepth 1 -maxdepth 1 ! -name .local ! -name .config ! -name .cache ! -name .pki)
[[ -z "$stray" ]] || fail "written to the working folder: $stray"
[[ -d "$home/.config/Corvid/app" && -d "$home/.cache/Corvid/loader" ]] || fail "config or cache folder"
[[ -z "$(ls -A "$home/.config/Corvid" | grep -v '^app$')" ]] || fail "config folder: $(ls -A "$home/.config/Corvid")"
if [[ "$withCollect" == 1 ]]; then
    "$root/usr/bin/corvid-collect" --version >"$work/version.log" 2>&1 || fail "corvid-collect --version"
    grep -q "$version" "$work/version.log" || fail "corvid-collect --version does not name $version"
fi
echo "package $(basename "$deb"): $(wc -l <"$work/before") paths unchanged; store, settings and cache in the home folder"
