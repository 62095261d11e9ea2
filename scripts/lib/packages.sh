# Shared by the set-up scripts; sourced, not run.

# Installs those of the named Debian packages that are missing.
#   install_missing_packages WHO PACKAGE...   (WHO names the caller in the message)
install_missing_packages() {
  local who=$1 package sudo=""
  shift
  local missing=()
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "$who: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The CMake option that makes warnings errors, when the caller asks for it
# (scripts/test sets ENCSHIP_WARNINGS_AS_ERRORS=1); nothing otherwise, so
# that a user's newer compiler never fails a build over a new warning.
warning_options=()
if [ "${ENCSHIP_WARNINGS_AS_ERRORS:-}" = 1 ]; then
  warning_options=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
fi
