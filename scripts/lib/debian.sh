# The Debian tooling's floor, on the build machine's: the releases it
# builds for, a release's root tarballs, the tree as a source
# package, sbuild in its unshare chroot and autopkgtest in its unshare
# testbed. As root, with a subordinate id range for the chroots:
# install-deps.sh debian-tools sets up both.
# shellcheck shell=bash
[[ -n ${debian_floor:-} ]] && return 0
debian_floor=1
# shellcheck source=scripts/lib/modes.sh
source "${BASH_SOURCE[0]%/*}/modes.sh" || return 1

# The releases that the package machinery builds for, oldest first:
# Debian 11, 12, 13 and testing.
debian_suites=(bullseye bookworm trixie forky)
# Fails, with the usage given, unless SUITE is one of them.
check_suite() { # suite usage
  [[ " ${debian_suites[*]} " == *" $1 "* ]] || fail "usage: $2; SUITE one of: ${debian_suites[*]}"
}

# A Debian release's root file system as a tarball, made once with
# mmdebstrap from the package archive that apt uses here (its main part
# alone) and kept in build/roots for sbuild, autopkgtest and piuparts to
# unpack fresh for each run; stores its path in the variable named (not
# printed: a command substitution would hold off a signal's trap until
# mmdebstrap ends). Runs side by side wait for the one that makes it.
# buildd: Debian's build tools; minbase: only what any Debian system has,
# gzipped as piuparts wants it.
debian_root() { # suite buildd|minbase variable
  local path=$build_dir/roots/$1-$2 extension=.tar include=() mirror lock
  [[ $2 == minbase ]] && extension=.tar.gz
  # sbuild's cross builds use apt-utils' solver, which Debian 13's buildd
  # lacks.
  [[ $2 == buildd ]] && include=(--include=apt-utils)
  read -r _ mirror < <(debian_archive)
  mkdir -p "$build_dir/roots"
  exec {lock}>"$path.lock"
  run_child flock "$lock"
  if [[ ! -f $path$extension ]]; then
    # A run that was stopped may have left a half-made one. Testing's
    # Release file may be past its Valid-Until date; the root is thrown
    # away, so dpkg need not sync each file it writes. mmdebstrap
    # compresses as the name's extension says.
    # Its log is kept beside it, and a failure shows its end.
    rm -f "$path.new$extension"
    run_logged "$path.log" "mmdebstrap of $1 ($2)" mmdebstrap --variant="$2" \
      --format=tar "${include[@]}" --aptopt='Acquire::Check-Valid-Until "false"' \
      --aptopt='Acquire::Languages "none"' --dpkgopt=force-unsafe-io \
      "$1" "$path.new$extension" "$mirror"
    # sbuild pipes the tarball into a tar that stops reading at the
    # end-of-archive blocks: padding after them can meet a closed pipe and
    # abort the build with SIGPIPE, so the tarball ends there.
    if [[ $extension == .tar ]]; then
      local end
      end=$(tar -tR -f "$path.new.tar" | awk '$3 == "**" && $4 == "Block" && !end { end = $2 + 0 }
        END { print end }')
      ((end > 0)) || fail "no end of archive in $path.new.tar"
      truncate -s $(((end + 2) * 512)) "$path.new.tar"
    fi
    mv "$path.new$extension" "$path$extension"
  fi
  exec {lock}>&-
  printf -v "$3" %s "$path$extension"
}

# The source package of a tree, made in a folder; prints the .dsc's path.
source_package() { # tree folder
  mkdir -p "$2"
  (cd "$2" && dpkg-source -b "$1" >/dev/null) || fail "dpkg-source failed in $1"
  echo "$2/sensorfind_$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version).dsc"
}

# Builds a source package's packages with sbuild, from a release's buildd
# root, into a folder, with sbuild's log there; the options go to sbuild.
# The distribution is the changelog's, as lintian wants it.
sbuild_dsc() { # suite dsc folder [option...]
  local root
  debian_root "$1" buildd root
  mkdir -p "$3"
  run_logged "$3/sbuild.log" "sbuild of $2" sbuild --chroot-mode=unshare \
    --chroot="$root" --nolog --build-dir="$3" \
    --dist="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Distribution)" \
    "${@:4}" "$2"
}

# Runs autopkgtest, with the arguments given, in its unshare testbed made
# from a release's minimal root, after apt's update and upgrade
# (mmdebstrap's roots have no apt lists); its output goes to stdout, and
# autopkgtest's status to the variable named: a test that fails or is
# skipped makes it nonzero (2 says skipped). Callers take only "0" for a
# pass, so that a variable this never set, empty, is a failure. Not this function's own
# status, so that no caller runs it under "||", which would turn set -e
# off for the root it makes. The output goes through a pipe: the testbed
# truncates a log file that its output is written to.
run_autopkgtest() { # suite status-variable argument...
  # No local may share the name of the caller's variable, which printf -v
  # would set in its place: hence autopkgtest_status, not status.
  local root pipe autopkgtest_status=0
  debian_root "$1" minbase root
  make_temp_dir pipe
  mkfifo "$pipe/output"
  cat <"$pipe/output" &
  local copier=$!
  # Its files in the temporary folder, removed however the run ends.
  run_child autopkgtest --apt-upgrade --output-dir="$pipe/files" "${@:3}" \
    -- unshare --tarball "$root" >"$pipe/output" 2>&1 || autopkgtest_status=$?
  wait "$copier" || true
  printf -v "$2" %s "$autopkgtest_status"
}
