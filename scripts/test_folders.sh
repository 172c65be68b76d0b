# The tests never touch the folders of the user who runs them: everything
# started from here (the page tests, the browser of the direct-mode tests,
# the PulseAudio daemon, CTest) runs with throw-away HOME and XDG folders, and
# the run ends by checking that the user's own folders were left as they
# were. (CTest gives each of its runs fresh throw-away folders of its own as
# well, so `ctest` run by hand is safe too.) Sourced by scripts/test.sh.

# What the program, its tests and their tools would leave in the user's
# folders: the program's data and cache folders, its single-instance socket,
# its exports in Downloads, and the configuration of PulseAudio and Chromium.
snapshot_real_folders() {
  local data="${XDG_DATA_HOME:-$HOME/.local/share}" config="${XDG_CONFIG_HOME:-$HOME/.config}"
  local cache="${XDG_CACHE_HOME:-$HOME/.cache}" downloads="$HOME/Downloads"
  if command -v xdg-user-dir >/dev/null 2>&1; then downloads="$(xdg-user-dir DOWNLOAD)"; fi
  local id=com.harrowmint.ostrel
  # Every file of the program's own folders, with its size and last change.
  find "$data/$id" "$cache/$id" "$config/$id" -printf '%p %y %s %T@\n' 2>/dev/null | sort
  # What the tools' folders hold (other programs change their files).
  find "$config/pulse" "$config/chromium" -maxdepth 1 -printf '%p %y\n' 2>/dev/null | sort
  find "$downloads" -maxdepth 1 -name 'ostrel-*' -printf '%p %y %s %T@\n' 2>/dev/null | sort
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    find "$XDG_RUNTIME_DIR" -maxdepth 1 -name "$id*" -printf '%p %y\n' 2>/dev/null | sort
  fi
}

use_throwaway_folders() {
  REAL_FOLDERS_BEFORE="$(snapshot_real_folders)"
  REAL_HOME="$HOME" REAL_XDG_DATA_HOME="${XDG_DATA_HOME:-}" REAL_XDG_CONFIG_HOME="${XDG_CONFIG_HOME:-}"
  REAL_XDG_CACHE_HOME="${XDG_CACHE_HOME:-}" REAL_XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-}"
  THROWAWAY_HOME="$(mktemp -d /tmp/ostrel-test-home-XXXXXX)"
  mkdir -p "$THROWAWAY_HOME/.local/share" "$THROWAWAY_HOME/.local/state" "$THROWAWAY_HOME/.config" \
    "$THROWAWAY_HOME/.cache" "$THROWAWAY_HOME/Downloads"
  export HOME="$THROWAWAY_HOME" XDG_DATA_HOME="$THROWAWAY_HOME/.local/share"
  export XDG_STATE_HOME="$THROWAWAY_HOME/.local/state" XDG_CONFIG_HOME="$THROWAWAY_HOME/.config"
  export XDG_CACHE_HOME="$THROWAWAY_HOME/.cache"
  unset XDG_DOWNLOAD_DIR
}

# Compares the user's folders with what they held before the tests; prints
# what changed and fails when anything did.
check_real_folders_unchanged() {
  local after
  after="$(HOME="$REAL_HOME" XDG_DATA_HOME="$REAL_XDG_DATA_HOME" XDG_CONFIG_HOME="$REAL_XDG_CONFIG_HOME" \
    XDG_CACHE_HOME="$REAL_XDG_CACHE_HOME" XDG_RUNTIME_DIR="$REAL_XDG_RUNTIME_DIR" snapshot_real_folders)"
  if [ "$after" != "$REAL_FOLDERS_BEFORE" ]; then
    echo "The tests changed the user's own folders (- before, + after):" >&2
    diff <(printf '%s\n' "$REAL_FOLDERS_BEFORE" | sed '/^$/d') <(printf '%s\n' "$after" | sed '/^$/d') \
      | grep '^[<>]' | sed -e 's/^</-/' -e 's/^>/+/' >&2
    return 1
  fi
  echo "The user's own folders are as they were."
}
