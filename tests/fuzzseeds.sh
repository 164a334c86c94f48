# Sourced by tools/fuzz.sh: the seed corpora of the fuzz targets, made from real inputs (what the reader, SQLite
# and the bridge write). Expects $repo, $work and $fixtures; each seed_<target> fills the folder $1.

# u16 big-endian as two raw bytes
u16() { printf "\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 & 255)))"; }

seed_jetstream() {
    local out=$1 i=0
    # Written by the reader of this build from the fixtures, whole (no piece sizes: a first byte 0).
    for f in "$fixtures"/*.mdb; do
        [ -f "$f" ] || continue
        i=$((i + 1))
        cp "$f" "$work/Controle.mdb"
        { printf '\0'; (cd "$work" && "$repo/build-fuzz/tessaro-jetreader" Controle.mdb 2>/dev/null) || true; } \
            > "$out/reader-$i"
        rm -f "$work/Controle.mdb"
    done
    printf '\003\001\007\020TESSARO-JET 1\n8:0123ABCD8:084C5D3B8:2B0D6F412:1219:21/12/2020 20:00:00\nEND 1\n' \
        > "$out/written"
}

seed_dbfile() {
    local out=$1 db=$work/seed.db
    # A file with rows, the journal a writer leaves (kept, not deleted), and a WAL with frames in it, copied
    # while the writer still has it.
    rm -f "$db"*
    sqlite3 "$db" "PRAGMA page_size=1024; PRAGMA journal_mode=PERSIST;
        CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT);
        INSERT INTO controle VALUES ('0123ABCD', '084C5D3B', '2B0D6F41', '12', '21/12/2020 20:00:00');
        UPDATE controle SET club = '13';" > /dev/null
    cp "$db" "$work/rollback.db"
    cp "$db-journal" "$work/rollback.journal"
    rm -f "$db"*
    sqlite3 "$db" "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;
        CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT);
        INSERT INTO controle VALUES ('0123ABCD', '084C5D3B', '2B0D6F41', '12', '21/12/2020 20:00:00');
        INSERT INTO controle SELECT * FROM controle;" ".shell cp '$db' '$work/wal.db'" \
        ".shell cp '$db-wal' '$work/wal.wal'" > /dev/null
    for case in rollback wal; do
        local d=$work/$case.db j=/dev/null w=/dev/null
        [ "$case" = rollback ] && j=$work/rollback.journal
        [ "$case" = wal ] && w=$work/wal.wal
        { u16 $(($(stat -c %s "$d") / 4)); u16 $(($(stat -c %s "$j") / 4)); cat "$d" "$j" "$w"; } > "$out/$case"
    done
}

seed_bridgewire() {
    local out=$1
    # Chunks "<n><n bytes>" (tests/replaybridge.cpp): the greeting, then one chunk per request. Frames as
    # antenna/bridge/bridgewire.h writes them: a ring reply (result 0, length 12), no ring, and the notice
    # of a driver's window followed by its reply.
    local greeting='TSBR\002\000\000\000\000\000\000\000'
    local ring='\001\002\003\004\005\006\007\010\011\000\000\000\000\000\000\000\000\000\000\000\000'
    local none='\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000'
    printf "\014$greeting\033R\001\000\000\014\000$ring\033R\002\000\000\000\000$none" > "$out/replies"
    printf "\014$greeting\066W\001\000\000\000\000${none}R\001\000\000\014\000$ring" > "$out/window"
    printf "\047W\000\000\000\000\000${none}$greeting\033R\001\377\377\000\000$none" > "$out/loading"
}

seed_jetreader() {
    local out=$1
    for f in "$fixtures"/*.mdb; do
        [ -f "$f" ] && cp "$f" "$out/"
    done
    return 0
}
