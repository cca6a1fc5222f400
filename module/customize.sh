# Thornquarry's install, sourced by the manager's installer in its BusyBox
# shell (MODPATH, ARCH, API, BOOTMODE; ui_print, abort, set_perm). The tools
# go to /data/Thornquarry/, where their boot scripts and the README expect
# them; an upgrade replaces them and changes nothing else.

# The managers run this with umask 0; nothing of ours may be writable by others.
umask 022

# The zip holds one build's binaries, under bin/ARCH (arm64 or arm).
binaries=$ARCH
case "$binaries" in
    '' | */* | .*) abort "! Unknown phone architecture '$ARCH'" ;;
esac
[ -d "$MODPATH/bin/$binaries" ] || abort "! This zip holds no Thornquarry binaries for $ARCH: take the zip built for $ARCH"

home=/data/Thornquarry
# An upgrade replaces the module while it is installed, or installed and not
# yet booted into: its folder is there beside the one being installed (from a
# recovery the manager installs into that folder itself, so there the tools
# still in place tell it). Anything else is a fresh install, perhaps after a
# removal, whose undo took the tools away.
installed=/data/adb/modules/thornquarry
if [ "$MODPATH" != "$installed" ] && [ -d "$installed" ]; then
    upgrade=true
elif [ "$MODPATH" = "$installed" ] && [ -f "$home/restore" ]; then
    upgrade=true
else
    upgrade=false
fi
# An earlier removal whose undo has not finished yet: the phone is still as
# the module left it, so the state saved at the first install stays, and the
# pending undo goes (it would remove the tools installed now).
pending=/data/adb/service.d/.thornquarry-undo.sh
if [ -f "$pending" ] || [ -f "$home/.undo.sh" ]; then
    rm -f "$pending" "$home/.undo.sh"
    upgrade=true
    ui_print "- An earlier removal had not finished putting the phone back; it is called off"
fi
ui_print "- Installing Thornquarry for $ARCH into $home"
mkdir -p "$home/.conf" || abort "! Cannot create $home"
set_perm "$home" 0 0 0755
set_perm "$home/.conf" 0 0 0755
for tool in thorq kov color restore quarry; do
    # Copied beside, then renamed over, so a tool is never half-written.
    cp -f "$MODPATH/bin/$binaries/$tool" "$home/.$tool.new" &&
        set_perm "$home/.$tool.new" 0 0 0755 &&
        mv -f "$home/.$tool.new" "$home/$tool" || abort "! Cannot install $home/$tool"
done
rm -rf "$MODPATH/bin"

# A root shell finds the tools by name where the manager mounts the module's
# system/ over /system (Magisk does; KernelSU and APatch with a mounting
# metamodule): links to the installed tools, which stay in one place.
mkdir -p "$MODPATH/system/bin" || abort "! Cannot create $MODPATH/system/bin"
set_perm "$MODPATH/system" 0 0 0755
set_perm "$MODPATH/system/bin" 0 0 0755
for tool in thorq kov color restore quarry; do
    ln -sf "$home/$tool" "$MODPATH/system/bin/$tool" || abort "! Cannot link $MODPATH/system/bin/$tool"
done

# KernelSU's and APatch's su add their own bin folder to the root shell's
# PATH, after Android's, whether or not anything mounts system/: links there
# let a root shell find the tools by name without a mounting metamodule
# (which may also come or go after this install). A name there that is not
# ours belongs to the manager or to another module, and stays; uninstall.sh
# removes only the links that lead here.
shell_bin=
if [ "$KSU" = true ]; then
    shell_bin=/data/adb/ksu/bin
elif [ "$APATCH" = true ]; then
    shell_bin=/data/adb/ap/bin
fi
if [ -n "$shell_bin" ] && [ -d "$shell_bin" ]; then
    ui_print "- A root shell finds the tools by name: linked in $shell_bin, which the manager's su puts on its PATH"
    for tool in thorq kov color restore quarry; do
        link=$shell_bin/$tool
        if [ -L "$link" ] && [ "$(readlink "$link")" = "$home/$tool" ]; then
            continue
        elif [ -e "$link" ] || [ -L "$link" ]; then
            ui_print "! $link is not Thornquarry's and stays: in a root shell, type $home/$tool"
        elif ! ln -s "$home/$tool" "$link"; then
            ui_print "! Cannot link $link: in a root shell, type $home/$tool"
        fi
    done
elif [ -n "$shell_bin" ]; then
    ui_print "! $shell_bin is missing, so a root shell finds the tools by name only with a mounting metamodule; otherwise type their full paths: $home/quarry status"
fi

# The phone as it is before any of our tools has run: what removing the
# module puts back. An upgrade keeps the first one; a fresh install takes a
# new one, since the phone may have changed since an earlier removal.
if [ -f "$home/.baseline" ] && [ "$upgrade" = true ]; then
    ui_print "- Keeping the state saved at the first install ($home/.baseline)"
else
    if [ -f "$home/.baseline" ]; then
        mv -f "$home/.baseline" "$home/.baseline.old" || abort "! Cannot move $home/.baseline aside"
        ui_print "- The state saved at an earlier install is now $home/.baseline.old"
    fi
    if [ "$BOOTMODE" = true ]; then
        if "$home/restore" --save "$home/.baseline" >/dev/null; then
            ui_print "- Saved the phone's state to $home/.baseline"
        else
            ui_print "! Could not save the phone's state; it will be saved at the next boot"
        fi
    else
        # Outside a running Android, properties and settings cannot be read:
        # service.sh saves the state at the first boot instead.
        ui_print "- The phone's state will be saved at the first boot, before any tool runs"
    fi
fi
