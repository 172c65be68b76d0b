#!/bin/sh
# Runs the program given as the first argument with the others, then writes
# its exit status to $HOME/exit-status (in one step, so a reader never sees
# half of it) and ends with that status.
"$@"
status=$?
echo "$status" > "$HOME/exit-status.part" && mv "$HOME/exit-status.part" "$HOME/exit-status"
exit "$status"
