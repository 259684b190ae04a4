# Sourced by the project's scripts after tools/install-deps.sh: the project's
# environment (.venv, Debian's Python with the pinned CMake and Ninja) comes
# first on PATH, whatever else the machine has there. $root is the project.
export VIRTUAL_ENV="$root/.venv"
export PATH="$VIRTUAL_ENV/bin:$PATH"
unset PYTHONHOME
hash -r
