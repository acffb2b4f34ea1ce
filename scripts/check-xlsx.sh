#!/usr/bin/env bash
# Proof of the XLSX export against an independent reader: DBQueryToExcel writes a
# workbook from an SQLite table (texts with quotes, commas, line breaks and letters
# beyond ASCII, a NULL, numbers and dates), LibreOffice converts it to CSV headless,
# and Python's csv module must read back the same cells, header first.
# Installs LibreOffice (scripts/install-deps.sh office) when missing.
# Usage: scripts/check-xlsx.sh   (environment: KW_BUILD_DIR, default build/run)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build office
build_dir=${KW_BUILD_DIR:-build/run}
[[ -f "$build_dir/build.ninja" ]] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j "${KW_JOBS:-$(nproc)}" >/dev/null

work=$(mktemp -d /tmp/kw-check-xlsx.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/cache" "$work/home"
printf '[Srv]\nSaveLog=0\n' >"$work/root/SrvConfig.ini"
python3 - "$work/root/t.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table t(id integer, name varchar(30), note text, born date)")
db.executemany("insert into t values(?,?,?,?)", [
    (1, 'Zoë "the" Brave', 'a, b; c', '2024-03-07'),
    (2, 'Ünï 中文', 'two\nlines', None),
    (3, None, 'x' * 300, '1999-12-31'),
])
db.commit()
PY
cat >"$work/export.html" <<'KW'
<? $defined := DBConn('t', 'DriverID=SQLite;Database=.\t.db');
   DBQueryToExcel('t', 'select id, name, note, born from t order by id') ?>
KW
link=$("$build_dir/src/app/kwelbrix" --root "$work/root" --script "$work/export.html")
file=$(sed -n 's|.*href="/cache/\([^"]*\)".*|\1|p' <<<"$link")
[[ -n "$file" && -f "$work/root/cache/$file" ]] || { echo "check-xlsx: no workbook: $link" >&2; exit 1; }
HOME="$work/home" soffice --headless --convert-to csv:"Text - txt - csv (StarCalc)":44,34,76 \
  --outdir "$work" "$work/root/cache/$file" >/dev/null 2>&1
python3 - "$work/${file%.xlsx}.csv" <<'PY'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
expected = [
    ["id", "name", "note", "born"],
    ["1", 'Zoë "the" Brave', "a, b; c", "2024-03-07"],
    ["2", "Ünï 中文", "two\nlines", ""],
    ["3", "", "x" * 300, "1999-12-31"],
]
if rows != expected:
    print("check-xlsx: LibreOffice read other cells:", rows, sep="\n", file=sys.stderr)
    sys.exit(1)
print("check-xlsx: LibreOffice reads the workbook's %d rows as written" % len(rows))
PY
