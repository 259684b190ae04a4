# Reads the machine's own apt configuration, so that the sources the project
# adds use the archive this machine already trusts (a mirror, a proxy, a
# snapshot) instead of a host written into the repository. Sourced by
# tools/install-deps.sh and tools/fresh-machine-check.

# apt_source_uri SUITE [ROOT]: prints the URI of the first enabled "deb" entry
# that lists SUITE, from the deb822 .sources files and the one-line lists
# under ROOT (default /). Prints nothing when no entry lists it.
apt_source_uri() {
    local suite="$1" root="${2:-}" f deb822=() one_line=()
    for f in "$root"/etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && deb822+=("$f"); done
    for f in "$root"/etc/apt/sources.list "$root"/etc/apt/sources.list.d/*.list; do [ -f "$f" ] && one_line+=("$f"); done
    {
        awk -v want="$suite" '
            function flush(   n, i, s, u) {
                if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
                    n = split(suites, s, /[ \t]+/)
                    for (i = 1; i <= n; i++) if (s[i] == want) { split(uris, u, /[ \t]+/); print u[1]; exit }
                }
                types = uris = suites = enabled = ""
            }
            function value() { sub(/^[^:]*:[ \t]*/, ""); return $0 }
            FNR == 1      { flush() }
            /^[ \t]*#/    { next }
            /^[ \t]*$/    { flush(); next }
            tolower($1) == "types:"   { types = value() }
            tolower($1) == "uris:"    { uris = value() }
            tolower($1) == "suites:"  { suites = value() }
            tolower($1) == "enabled:" { enabled = value() }
            END { flush() }' "${deb822[@]}" /dev/null
        awk -v want="$suite" '
            $1 != "deb" { next }
            {
                i = 2
                if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; i++ }
                if ($(i + 1) == want) { print $i; exit }
            }' "${one_line[@]}" /dev/null
    } | head -n 1
}

# debian_codename [ROOT]: the release codename of the system under ROOT.
debian_codename() {
    (. "${1:-}/etc/os-release" && echo "${VERSION_CODENAME:-}")
}
