#!/usr/bin/env bash
# Installs whichever Debian packages of scripts/packages.txt are missing.
# Sourced by ./test.sh and ./run.sh; runs `apt-get update` only when needed.
set -euo pipefail

# A freshly booted machine's daily update may hold apt's locks for a while:
# apt-get waits for them up to ten minutes, then fails saying which it waited
# for.
quorl_apt_wait=(-o DPkg::Lock::Timeout=600)

quorl_install_packages() {
  local list
  list="$(dirname "${BASH_SOURCE[0]}")/packages.txt"
  local missing=()
  local package command
  while read -r package command _; do
    [[ -z "$package" || "$package" == \#* ]] && continue
    if [[ -n "${command:-}" ]] && command -v "$command" >/dev/null 2>&1; then
      continue
    fi
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done <"$list"

  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if ((EUID != 0)); then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      echo "These Debian packages are missing: ${missing[*]}" >&2
      echo "Run as root, or first: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${quorl_apt_wait[@]}" update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${quorl_apt_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs the general tools a benchmark compares with, given as
# "package command" pairs, when their command is missing.
quorl_install_peers() {
  local missing=() peer package command
  for peer in "$@"; do
    read -r package command <<<"$peer"
    command -v "$command" >/dev/null 2>&1 || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "Installing the benchmark's peers: ${missing[*]}" >&2
  local sudo=()
  ((EUID == 0)) || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${quorl_apt_wait[@]}" update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${quorl_apt_wait[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# Configures the build folder ($QUORL_BUILD_DIR, default build) and builds the
# given targets (all when none); prints the folder's path.
quorl_build() {
  local build=${QUORL_BUILD_DIR:-build}
  # Called as $(quorl_build), where errexit does not reach: every step
  # returns its own failure.
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORL_WERROR=ON >/dev/null || return 1
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --build "$build" -j "$(nproc)" "${targets[@]}" >&2 || return 1
  echo "$build"
}
