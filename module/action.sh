#!/system/bin/sh
# The module's action button (Magisk 28 and later, KernelSU, APatch): keep the
# next profile, game -> daytoday -> efficiency -> game, and show where the
# phone stands in a few lines. Two of the three managers never show the exit
# status, so the outcome is said in words too; stdin is the manager's
# command pipe, so nothing reads it.
umask 022
exec 2>&1 </dev/null
quarry=/data/Thornquarry/quarry

if [ ! -x "$quarry" ]; then
    echo "Failed: $quarry is missing. Install the module again."
    exit 1
fi

# The kept profile is the status's first "profile" field (the automatic
# mode's own comes later in the object).
status=$("$quarry" status --json)
current=${status#*\"profile\":}
case ${current%%,*} in
    '"game"') next=daytoday ;;
    '"daytoday"') next=efficiency ;;
    *) next=game ;;
esac

# A profile picked by hand pauses the automatic mode's rules (quarry use
# holds it). The status's "auto" object starts with on, running and held.
auto=${status#*\"auto\":\{}
case $auto in
    '"on":true,"running":true,"held":false,'* | '"on":true,"running":false,"held":false,'*) rules_on=1 ;;
    *) rules_on=0 ;;
esac

echo "Switching to $next..."
# Both streams: what went wrong is on standard error.
output=$("$quarry" use "$next" 2>&1)
result=$?
# quarry's one line is the last; after a failure, the lines before it say why.
if [ "$result" -eq 0 ]; then
    printf '%s\n' "$output" | tail -n 1
    if [ "$rules_on" -eq 1 ]; then
        case $("$quarry" status --json) in
            *'"auto":{"on":true,"running":'*'"held":true,'*)
                echo "The automatic mode is paused: its rules wait while you hold $next. quarry auto on, or Turn on in the module's page, resumes them." ;;
        esac
    fi
else
    printf '%s\n' "$output" | tail -n 6
fi
echo
# Tools: where nothing mounts the module's system/, the full path to type.
"$quarry" status | grep -E '^(Profile|Colour|Verify|Battery|Hottest|Guard|Module|Tools):'
echo
if [ "$result" -eq 0 ]; then
    echo "Done: the kept profile is now $next."
else
    echo "Failed: quarry use $next ended with exit status $result."
fi
exit "$result"
