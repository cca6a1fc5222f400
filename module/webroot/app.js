// Thornquarry's page in the manager app (KernelSU, APatch). It runs root
// shell lines through the manager's `ksu` bridge, so:
// - every line comes from COMMANDS below; a user's value goes in only after
//   its check in CHECKS, and then single-quoted;
// - everything read from the phone is shown with textContent, never parsed
//   as HTML: an app chooses its own label, a log line holds what it holds;
// - a number read from the phone becomes a chart's coordinate only after
//   its check (finite, within its range).
// Plain ES2017, no build step: an old WebView must not meet newer syntax.
'use strict';
window.thornquarryStarted = true;

const HOME = '/data/Thornquarry';
const QUARRY = HOME + '/quarry';
const RULES = HOME + '/.conf/rules';
const BASELINE = HOME + '/.baseline';
const PROFILES = ['game', 'daytoday', 'efficiency'];
const MODES = ['normal', 'vivid', 'ocean', 'warm', 'hdr', 'hdr+', 'grayscale'];
const REFRESH_MS = 2000;
// How long a spawned line may go without reporting its end before the page
// gives the controls back. The slowest line here, restore putting back every
// setting through `settings` (a Java process start each, up to a second on a
// phone), ends well within it; a manager that lost the line's exit never
// reports one.
const SPAWN_LIMIT_MS = 120000;
// A running daemon reads the rules file on its change event, within
// milliseconds; the status read this long after an edit shows its verdict.
const RULES_SETTLE_MS = 400;
// Kept measure runs, one JSON file each.
const MEASURE_DIR = HOME + '/measure';
// Besides its windows, what each window of a measure may take on a phone:
// the profile's apply by difference (a thorq run), and the end's put-back.
const MEASURE_APPLY_S = 30;

// Android's package-name grammar: two or more segments, each a letter then
// letters, digits or underscores.
const PACKAGE_NAME = /^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$/;

// A profile of the user's own, as quarry names one: 1 to 32 of a-z 0-9 _ -,
// starting with a letter, and none of quarry's own words.
const CUSTOM_NAME = /^[a-z][a-z0-9_-]{0,31}$/;
const OWN_WORDS = ['game', 'daytoday', 'efficiency', 'off'];
// A key of a profile's, and a word the phone lists for one (a governor, a
// scheduler): what the editor offers, before the check against its choices.
const KEY_NAME = /^[a-z][a-z0-9_]*(\.[a-z0-9_]+)*$/;
const LISTED_WORD = /^[A-Za-z0-9_][A-Za-z0-9_.+-]{0,63}$/;

const state = { status: null, statusTime: 0, rules: [], packages: null, busy: false, timer: 0, rendered: false,
    action: 0, custom: [], editing: null, shown: null, choices: new Map(),
    // The Measured card: what it read, the run shown, the measure's picks.
    measured: null, measuredDrawn: false, runPick: '', series: new Map(), measurePick: ['game', 'efficiency'],
    measuring: false, otherMeasure: false };

function isCustomName(value) {
    return typeof value === 'string' && CUSTOM_NAME.test(value) && OWN_WORDS.indexOf(value) < 0;
}

// One of the user's profiles that `quarry profile list` named.
function isListedCustom(value) {
    return isCustomName(value) && state.custom.some((profile) => profile.name === value);
}

// A base or a rule's profile: one of the three, or one of the user's.
function isProfileToUse(value) {
    return PROFILES.indexOf(value) >= 0 || isListedCustom(value);
}

// The key's choices in the editor of the profile shown there.
function isChoice(key, value) {
    const choice = state.choices.get(key);
    return choice !== undefined && choice.values.some((item) => item.value === value);
}

const CHECKS = {
    profile: (value) => value === 'off' || isProfileToUse(value),
    mode: (value) => MODES.indexOf(value) >= 0,
    rate: (value) => /^[1-9][0-9]{0,3}$/.test(value) && offeredRates().indexOf(Number(value)) >= 0,
    package: (value) => typeof value === 'string' && value.length <= 255 && PACKAGE_NAME.test(value),
    'rule profile': isProfileToUse,
    'profile name': isCustomName,
    base: isProfileToUse,
    'custom profile': isListedCustom,
    // The profile the editor shows: its choices are that profile's.
    'edited profile': (value) => isListedCustom(value) && value === state.editing,
    key: (value) => typeof value === 'string' && KEY_NAME.test(value) && state.choices.has(value),
    value: (value, values) => typeof value === 'string' && isChoice(values[1], value),
    // A key the edited profile sets itself.
    'own key': (value, values) => typeof value === 'string' && isObject(state.shown) &&
        Array.isArray(state.shown.keys) && state.shown.keys.some((item) => isObject(item) &&
        item.profile === values[0] && item.key === value),
    // A measure's profiles: two or more of those the page lists, each once.
    'pick of profiles (two or more of those listed, each once)': (list) => Array.isArray(list) && list.length >= 2 &&
        list.every((name) => isProfileToUse(name) && list.indexOf(name) === list.lastIndexOf(name)),
    'number of rounds (2 to 20)': (value) => isWholeIn(value, MEASURE_BOUNDS.rounds),
    'window (5 to 3600 s)': (value) => isWholeIn(value, MEASURE_BOUNDS.window),
    'settle time (0 to 600 s)': (value) => isWholeIn(value, MEASURE_BOUNDS.settle),
};

// quarry measure's own bounds for its numbers.
const MEASURE_BOUNDS = { rounds: [2, 20], window: [5, 3600], settle: [0, 600] };

// A whole number as typed, in decimal without a sign or leading zeros,
// within [low, high].
function isWholeIn(value, [low, high]) {
    return typeof value === 'string' && /^(0|[1-9][0-9]{0,3})$/.test(value) && Number(value) >= low &&
        Number(value) <= high;
}

// C0 and C1 controls, DEL, and the Unicode line and paragraph separators:
// none is part of any value here, and a line break in a shell line ends it.
const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

function controlNamed(value) {
    const found = CONTROL.exec(String(value));
    if (!found) return '';
    const code = found[0].charCodeAt(0).toString(16).toUpperCase();
    return 'U+' + '0000'.slice(code.length) + code + (found[0] === '\n' ? ', a line break' : '');
}

// A checked value in single quotes. The checks above let no quote through;
// this keeps a line whole even if one ever did.
function quote(value) {
    return "'" + String(value).replace(/'/g, "'\\''") + "'";
}

// A package name as an extended regular expression matching only itself.
function packagePattern(name) {
    return name.replace(/\./g, '\\.');
}

// The rules file is replaced whole: written beside it under this shell's own
// name, then renamed over it. App rules go first, since the first rule that
// matches wins.
function rulesEdit(addLine, name, profile) {
    const drop =
        '[ ! -f "$f" ] || grep -v -E ' + quote('^[[:space:]]*app[[:space:]]+' + packagePattern(name) + '([[:space:]]|$)') +
        ' "$f"; [ $? -le 1 ]';
    const add = addLine ? 'printf ' + quote('app %s %s\\n') + ' ' + quote(name) + ' ' + quote(profile) + '; ' : '';
    return 'f=' + RULES + '; t="$f.webui.$$"; umask 077; { ' + add + drop + '; } > "$t" && chmod 0644 "$t" && ' +
        'mv -f "$t" "$f" || { rm -f "$t"; exit 1; }';
}

// Every shell line the page runs. `run`: exec for quick reads (it blocks the
// page until the line ends), spawn for anything slower. `check` names the
// check the one value must pass; a list of checks takes that many values, in
// order.
const COMMANDS = {
    uid: { run: 'exec', line: () => 'id -u' },
    status: { run: 'exec', line: () => QUARRY + ' status --json' },
    log: { run: 'exec', line: () => 'tail -n 30 ' + HOME + '/quarry.log' },
    rules: { run: 'exec', line: () => 'cat ' + RULES },
    packages: { run: 'spawn', line: () => 'pm list packages -3' },
    use: { run: 'spawn', check: 'profile', title: 'quarry use', refusals: true, line: (p) => QUARRY + ' use ' + quote(p) },
    color: { run: 'spawn', check: 'mode', title: 'quarry color', line: (m) => QUARRY + ' color ' + quote(m) },
    autoOn: { run: 'spawn', title: 'quarry auto on', line: () => QUARRY + ' auto on' },
    autoOff: { run: 'spawn', title: 'quarry auto off', line: () => QUARRY + ' auto off' },
    addApp: { run: 'exec', check: ['package', 'rule profile'], title: 'add app', rules: true,
        line: (name, profile) => rulesEdit(true, name, profile) },
    removeApp: { run: 'exec', check: 'package', title: 'remove app', rules: true, line: (name) => rulesEdit(false, name) },
    profiles: { run: 'exec', line: () => QUARRY + ' profile list --json' },
    profileShow: { run: 'exec', check: 'custom profile', line: (name) => QUARRY + ' profile show ' + quote(name) +
        ' --json' },
    profileNew: { run: 'exec', check: ['profile name', 'base'], title: 'quarry profile new', profiles: true,
        line: (name, base) => QUARRY + ' profile new ' + quote(name) + ' from ' + quote(base) },
    profileSet: { run: 'exec', check: ['edited profile', 'key', 'value'], title: 'quarry profile set', profiles: true,
        line: (name, key, value) => QUARRY + ' profile set ' + quote(name) + ' ' + quote(key) + ' ' + quote(value) },
    profileUnset: { run: 'exec', check: ['edited profile', 'own key'], title: 'quarry profile unset', profiles: true,
        line: (name, key) => QUARRY + ' profile unset ' + quote(name) + ' ' + quote(key) },
    profileRm: { run: 'exec', check: 'custom profile', title: 'quarry profile rm', profiles: true,
        line: (name) => QUARRY + ' profile rm ' + quote(name) },
    // The Measured card's reads in one shell (on a phone each call starts a
    // root shell): the stats and the list of runs, a line each (an empty one
    // where quarry printed nothing), then every line of the run files, each
    // after its file's name. quarry's list says which files it wrote whole;
    // one grep reads them all, where a quarry measure show each would start
    // 32 processes.
    measured: { run: 'exec', line: () => QUARRY + ' stats --json || echo; ' + QUARRY + ' measure list --json || echo; ' +
        "grep -H '^' " + MEASURE_DIR + '/*.json 2>/dev/null' },
    // Progress on standard error, the run's object on standard output. It
    // takes as long as its rounds do: its own bound.
    measure: {
        run: 'spawn',
        check: ['pick of profiles (two or more of those listed, each once)', 'number of rounds (2 to 20)',
            'window (5 to 3600 s)', 'settle time (0 to 600 s)'],
        title: 'quarry measure',
        line: (profiles, rounds, window, settle) => QUARRY + ' measure ' + profiles.map(quote).join(' ') +
            ' --rounds ' + quote(rounds) + ' --window ' + quote(window) + ' --settle ' + quote(settle) + ' --json',
        limitMs: (profiles, rounds, window, settle) => measureSeconds(profiles.length, Number(rounds), Number(window),
            Number(settle)) * 1000 + SPAWN_LIMIT_MS,
    },
    touch: { run: 'spawn', title: 'kov -touch', line: () => HOME + '/kov -touch' },
    lockfps: {
        run: 'spawn',
        check: 'rate',
        title: 'kov -lockfps',
        line: (rate) =>
            'f=' + HOME + '/.conf/fps; t="$f.webui.$$"; umask 022; printf ' + quote('%s\\n') + ' ' + quote(rate) +
            ' > "$t" && mv -f "$t" "$f" && ' + HOME + '/kov -lockfps',
    },
    check: {
        run: 'spawn',
        title: 'restore --check',
        line: () => HOME + '/restore --check ' + BASELINE,
        outcome: { 0: 'The phone matches the baseline', 1: 'The phone differs from the baseline' },
    },
    undo: { run: 'spawn', title: 'restore', line: () => HOME + '/restore ' + BASELINE },
};

// ---- the bridge ---------------------------------------------------------

let callbackCount = 0;
function callbackName(kind) {
    callbackCount += 1;
    return 'thornquarry_' + kind + '_' + Date.now() + '_' + callbackCount;
}

function bridge() {
    return typeof window.ksu === 'object' && window.ksu !== null ? window.ksu : null;
}

function has(method) {
    const ksu = bridge();
    return ksu !== null && typeof ksu[method] === 'function';
}

function execLine(line) {
    return new Promise((resolve) => {
        const name = callbackName('exec');
        window[name] = (code, stdout, stderr) => {
            delete window[name];
            resolve({ code: Number(code), stdout: String(stdout), stderr: String(stderr) });
        };
        try {
            bridge().exec(line, '{}', name);
        } catch (error) {
            delete window[name];
            resolve({ code: -1, stdout: '', stderr: 'the bridge refused the call: ' + error });
        }
    });
}

// Something with on/emit, as the manager calls it: NAME.stdout.emit('data',
// line), NAME.emit('exit', code), NAME.emit('error', text).
function emitter() {
    const listeners = {};
    return {
        on(event, listener) {
            (listeners[event] = listeners[event] || []).push(listener);
        },
        emit(event, ...args) {
            (listeners[event] || []).forEach((listener) => listener(...args));
        },
    };
}

// `late` gets the result of a line that ended after the page stopped
// waiting for it; `onLine(stream, text)`, each line as it comes; `limitMs`,
// how long to wait for the end.
function spawnLine(line, late, onLine, limitMs) {
    return new Promise((resolve) => {
        const name = callbackName('spawn');
        const child = emitter();
        child.stdout = emitter();
        child.stderr = emitter();
        const out = [];
        const err = [];
        const heard = (stream, list) => (data) => {
            list.push(String(data));
            if (onLine) onLine(stream, String(data));
        };
        child.stdout.on('data', heard('stdout', out));
        child.stderr.on('data', heard('stderr', err));
        let done = false;
        let gaveUp = false;
        const collected = (code) => ({ code: code, stdout: out.join('\n'), stderr: err.join('\n') });
        const finish = (code, extra) => {
            if (done) return;
            done = true;
            clearTimeout(limit);
            if (extra) err.push(extra);
            // The manager may still report an error after the exit.
            setTimeout(() => delete window[name], 1000);
            if (gaveUp) {
                if (late) late(collected(code));
            } else {
                resolve(collected(code));
            }
        };
        // The callback stays in place after the bound: the manager calls it
        // whenever the line ends.
        const limit = setTimeout(() => {
            gaveUp = true;
            const result = collected(-1);
            result.unfinished = true;
            result.limitMs = limitMs || SPAWN_LIMIT_MS;
            resolve(result);
        }, limitMs || SPAWN_LIMIT_MS);
        child.on('exit', (code) => finish(code === null || code === undefined ? -1 : Number(code)));
        child.on('error', (error) => finish(-1, 'could not run: ' + error));
        window[name] = child;
        try {
            bridge().spawn(line, '[]', '{}', name);
        } catch (error) {
            finish(-1, 'the bridge refused the call: ' + error);
        }
    });
}

// Runs one command of the table with its checked value. A value that fails
// its check runs nothing.
function run(command, value, late, onLine) {
    const entry = COMMANDS[command];
    if (!entry) return Promise.resolve({ code: -1, stdout: '', stderr: 'no such command: ' + command, refused: true });
    const checks = entry.check === undefined ? [] : Array.isArray(entry.check) ? entry.check : [entry.check];
    const values = checks.length === 0 ? [] : Array.isArray(entry.check) ? value : [value];
    if (!Array.isArray(values) || values.length !== checks.length) {
        return Promise.resolve({ code: -1, stdout: '', refused: true, stderr: 'not the values ' + command +
            ' takes: nothing was run' });
    }
    for (let i = 0; i < checks.length; i++) {
        if (!CHECKS[checks[i]](values[i], values)) {
            const control = controlNamed(values[i]);
            return Promise.resolve({ code: -1, stdout: '', refused: true,
                stderr: 'not a valid ' + checks[i] + (control ? ' (it holds a control character, ' + control + ')' : '') +
                    ': nothing was run' });
        }
    }
    const line = entry.line.apply(null, values);
    if (entry.run === 'exec') return execLine(line);
    return spawnLine(line, late, onLine, entry.limitMs ? entry.limitMs.apply(null, values) : SPAWN_LIMIT_MS);
}

// ---- drawing ------------------------------------------------------------

const $ = (id) => document.getElementById(id);

function text(id, value) {
    $(id).textContent = value;
}

function element(tag, content, className) {
    const node = document.createElement(tag);
    if (content !== undefined && content !== null) node.textContent = content;
    if (className) node.className = className;
    return node;
}

function isObject(value) {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function str(value, fallback) {
    return typeof value === 'string' ? value : fallback;
}

function num(value) {
    return typeof value === 'number' && isFinite(value) ? value : null;
}

function mhz(khz) {
    const value = num(khz);
    return value === null ? '—' : String(Math.round(value / 1000));
}

// A Map: a value read from the phone is never looked up among an object's
// inherited names ("constructor", "__proto__").
const PROFILE_NAMES = new Map([['game', 'Game'], ['daytoday', 'Day to day'], ['efficiency', 'Efficiency']]);

function profileName(value) {
    return typeof value === 'string' ? PROFILE_NAMES.get(value) || value : 'none (off)';
}

function banner(kind, message, where) {
    $(where || 'banners').appendChild(element('p', message, 'banner ' + kind));
}

function nextPaint() {
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function offeredRates() {
    const status = state.status;
    if (!isObject(status) || !Array.isArray(status.fps_rates)) return [];
    return status.fps_rates.filter((rate) => Number.isInteger(rate) && rate > 0 && rate < 10000);
}

// One line, each thing said once.
function renderAuto(status) {
    const auto = status.auto;
    if (!isObject(auto)) return 'Automatic mode: unknown';
    const reason = str(auto.reason, '');
    if (!auto.on) return 'Automatic mode: off';
    if (auto.held) return 'Automatic mode: paused, you hold the kept profile (Turn on resumes its rules)';
    if (!auto.running) {
        // quarry's reason for a daemon that is not running only says so again.
        const more = reason && reason.indexOf('not running') < 0 ? ' (' + reason + ')' : '';
        return 'Automatic mode: on, but its daemon is not running' + more + '; Turn on starts it';
    }
    const rule = str(auto.rule, '');
    if (rule) {
        const where = num(auto.line) !== null ? ' (rule line ' + auto.line + ')' : '';
        return 'Automatic mode: ' + profileName(auto.profile) + ' by "' + rule + '"' + where +
            (reason ? ': ' + reason : '');
    }
    if (typeof auto.profile !== 'string' || auto.profile === '') return 'Automatic mode: on, deciding';
    const kept = typeof status.profile === 'string' && status.profile === auto.profile;
    return 'Automatic mode: on, no rule matches: ' + profileName(auto.profile) +
        (kept ? ', the kept profile' : typeof status.profile === 'string' ? '' : ', as no profile is kept');
}

// What the profile in force does to the thermal zones, and what quarry's guard does about it.
function renderThermalGuard(guard) {
    if (!isObject(guard)) return 'not known';
    const reason = str(guard.reason, '');
    if (guard.held === true) return 'too hot: the thermal zones are back on' + (reason ? ' (' + reason + ')' : '');
    const why = str(guard.why, '');
    if (!why) return 'the profile in force leaves the thermal zones on';
    if (guard.on === false) return why + '; the guard is off (thermal_guard=off)';
    if (guard.running !== true) return why + '; the guard is not running (Apply the profile again or reboot)';
    return why + '; the guard turns them back on above ' + num(guard.battery_limit_c) + ' °C (battery) or ' +
        num(guard.skin_limit_c) + ' °C (skin)';
}

function rulesError(status) {
    return isObject(status) && isObject(status.auto) ? str(status.auto.rules_error, '') : '';
}

// What thorq's refusals of a profile's values amount to. Newer quarry counts
// them in last_apply; without those counts, thorq's own lines are read: its
// "Failed to write to PATH: ERROR" names no value, but its I/O table writes
// only noop, cfq and deadline to a queue's scheduler, and "Invalid argument"
// there is a kernel without that scheduler (every kernel since 5.0: the
// legacy block layer and its schedulers are gone).
const KNOWN_REFUSAL = /^Failed to write to \/sys\/block\/[^/\s]+\/queue\/scheduler: Invalid argument$/;
// thorq's lines for a value it could not put in place (a file it could not
// read is no refusal).
const REFUSAL = /^(Failed to write to |Partial write to |Failed to open (?!.* for reading: ))/;

function refusals(output, last) {
    const lines = output.split('\n');
    const known = lines.filter((line) => KNOWN_REFUSAL.test(line));
    const rest = lines.filter((line) => !KNOWN_REFUSAL.test(line));
    const counted = isObject(last) && num(last.refused_known) !== null && num(last.refused_other) !== null;
    return {
        knownLines: known,
        rest: rest,
        known: counted ? last.refused_known : known.length,
        other: counted ? last.refused_other : rest.filter((line) => REFUSAL.test(line)).length,
    };
}

function valuesWord(count) {
    return count + (count === 1 ? ' value' : ' values');
}

// devfreq figures are in Hz.
function hzAsMhz(hz) {
    const value = num(hz);
    return value === null ? '?' : String(Math.round(value / 1e6));
}

function renderDevfreq(id, device) {
    if (!isObject(device)) {
        text(id, 'not present');
        return;
    }
    const now = num(device.cur) === null ? '' : ', now ' + hzAsMhz(device.cur);
    text(id, str(device.governor, '?') + now + ', ' + hzAsMhz(device.min) + '–' + hzAsMhz(device.max) + ' MHz');
}

function renderStatus(status) {
    $('banners').textContent = '';
    if (isObject(status.module) && status.module.disabled)
        banner('bad', 'The manager has disabled this module: nothing of it runs at boot.');
    if (isObject(status.module) && status.module.safe_mode) banner('bad', 'The phone booted in safe mode.');
    if (isObject(status.guard) && status.guard.state === 'stopped') {
        banner('bad', 'Boot re-apply stopped after failed boots' +
            (status.guard.reason ? ': ' + str(status.guard.reason, '') : '') + '. Pick a profile to resume.');
    }
    const choiceError = str(status.choice_error, '');
    if (choiceError) {
        banner('bad', 'The kept choice (' + HOME + '/.conf/quarry) is damaged and ignored: ' + choiceError +
            '. No profile or colour mode is kept until you pick one.');
    }
    text('profile', choiceError && status.profile === null ? 'none: the choice file is damaged'
        : profileName(status.profile));
    document.querySelectorAll('#profiles button').forEach((button) => {
        const picked = !choiceError && button.dataset.profile ===
            (typeof status.profile === 'string' ? status.profile : 'off');
        button.setAttribute('aria-pressed', picked ? 'true' : 'false');
    });
    text('auto-line', renderAuto(status));
    const refused = rulesError(status);
    $('rules-error').hidden = refused === '';
    text('rules-error', refused ? 'The daemon refuses the rules file: ' + refused +
        '. It keeps the last rules it accepted, so the list below is not what is in force.' : '');
    $('apps').classList.toggle('not-in-force', refused !== '');
    const autoOn = isObject(status.auto) && status.auto.on === true;
    $('auto-on').setAttribute('aria-pressed', autoOn ? 'true' : 'false');
    $('auto-off').setAttribute('aria-pressed', autoOn ? 'false' : 'true');
    const last = status.last_apply;
    if (isObject(last)) {
        const when = num(last.time) !== null ? new Date(last.time * 1000).toLocaleString() : 'unknown time';
        const ok = last.status === 0;
        const counted = refusals('', last);
        const known = counted.known > 0 ? valuesWord(counted.known) + ' refused by the kernel as expected' : '';
        const other = counted.other > 0 ? valuesWord(counted.other) + (known ? ' refused besides' : ' refused') : '';
        const refusedWords = [known, other].filter((part) => part).join(', ');
        text('last-apply', 'Last apply: ' + str(last.what, '?') + ' by ' + str(last.source, '?') + ', ' + when + ', ' +
            (ok ? 'succeeded' : 'failed (exit status ' + last.status + ')') +
            (refusedWords ? ' (' + refusedWords + ')' : ''));
    } else {
        text('last-apply', 'Nothing applied yet.');
    }
    const verify = status.verify;
    if (isObject(verify)) {
        const drifted = num(verify.drifted);
        const hold = num(verify.hold) || 0;
        text('drift', (drifted ? drifted + ' no longer hold, ' + hold + ' hold' : 'none, all ' + hold + ' hold') +
            '; ' + (num(verify.clamped) || 0) + ' clamped by the platform, ' + (num(verify.unverifiable) || 0) +
            ' not verifiable');
        $('drift').className = drifted ? 'fail' : '';
    } else {
        text('drift', 'no kept profile to check');
        $('drift').className = '';
    }

    const body = $('policies').tBodies[0];
    body.textContent = '';
    const policies = Array.isArray(status.policies) ? status.policies : [];
    policies.forEach((policy) => {
        if (!isObject(policy)) return;
        const row = document.createElement('tr');
        row.appendChild(element('td', str(policy.cpus, str(policy.name, '?'))));
        row.appendChild(element('td', str(policy.governor, '?')));
        row.appendChild(element('td', mhz(policy.cur_khz)));
        row.appendChild(element('td', mhz(policy.min_khz) + '–' + mhz(policy.max_khz)));
        body.appendChild(row);
    });
    if (policies.length === 0) {
        const row = document.createElement('tr');
        const cell = element('td', 'No CPU frequency policies on this phone.');
        cell.colSpan = 4;
        row.appendChild(cell);
        body.appendChild(row);
    }
    renderDevfreq('gpu', status.gpu);
    renderDevfreq('bus', status.bus);
    const battery = status.battery;
    if (isObject(battery)) {
        const tenths = num(battery.temp_tenths);
        text('battery', (num(battery.level) === null ? '?' : battery.level) + ' %, ' +
            (battery.charging ? 'charging' : str(battery.status, 'not charging').toLowerCase()) +
            (tenths === null ? '' : ', ' + (tenths / 10).toFixed(1) + ' °C'));
    } else {
        text('battery', 'no battery found');
    }
    const thermal = status.thermal;
    text('thermal', isObject(thermal) && num(thermal.temp_millic) !== null
        ? (thermal.temp_millic / 1000).toFixed(1) + ' °C (' + str(thermal.type, str(thermal.zone, '?')) + ')'
        : 'no thermal zone found');
    text('thermal-guard', renderThermalGuard(status.thermal_guard));
    $('thermal-guard').className = isObject(status.thermal_guard) && status.thermal_guard.held === true ? 'fail' : '';
    const kov = isObject(status.kov) ? status.kov : {};
    text('kov', 'touch ' + (kov.touch ? 'installed' : 'not installed') + ', refresh lock ' +
        (kov.lockfps ? 'installed' : 'not installed'));
    text('color', typeof status.color === 'string' ? status.color
        : choiceError ? 'none: the choice file is damaged' : 'none');
    document.querySelectorAll('#modes button').forEach((button) => {
        button.setAttribute('aria-pressed', button.dataset.mode === status.color ? 'true' : 'false');
    });
    text('baseline', status.baseline ? 'saved' : 'none saved: undo is not possible');
    $('undo').disabled = !status.baseline || state.busy;
    $('check').disabled = !status.baseline || state.busy;
    renderRates();
    renderMeasureRunning(status);
}

function renderRates() {
    const select = $('rate');
    const rates = offeredRates();
    const shown = Array.prototype.map.call(select.options, (option) => option.value).join(',');
    if (shown === rates.join(',') && rates.length > 0) return;
    const kept = select.value;
    select.textContent = '';
    rates.forEach((rate) => {
        const option = element('option', rate + ' Hz');
        option.value = String(rate);
        select.appendChild(option);
    });
    if (rates.length === 0) select.appendChild(element('option', 'rates not known on this phone'));
    if (rates.indexOf(Number(kept)) >= 0) select.value = kept;
    select.disabled = rates.length === 0;
    $('lockfps').disabled = rates.length === 0 || state.busy;
}

// What a failed status read means, in words.
function statusProblem(result) {
    if (result.code === 127 || /not found|No such file|inaccessible/.test(result.stderr)) {
        return QUARRY + ' is missing: reinstall or upgrade the module.';
    }
    if (result.code === 126) return QUARRY + ' cannot be run (its mode or the file is damaged).';
    return 'quarry status failed (exit status ' + result.code + ')' + (result.stderr ? ': ' + result.stderr : '.');
}

async function refresh() {
    const result = await run('status');
    let status = null;
    let problem = '';
    if (result.code !== 0) {
        problem = statusProblem(result);
    } else {
        try {
            status = JSON.parse(result.stdout);
            if (!isObject(status) || typeof status.version !== 'number') {
                problem = 'quarry status --json printed JSON without a version: this page does not know it.';
                status = null;
            }
        } catch (error) {
            problem = 'quarry status --json printed something that is not JSON (' + error.message + '): "' +
                result.stdout.slice(0, 120) + '"';
        }
    }
    $('loading').hidden = true;
    if (status) {
        state.status = status;
        state.statusTime = Date.now();
        renderStatus(status);
        markStale(false);
        $('status-problem') && $('status-problem').remove();
    } else {
        let box = $('status-problem');
        if (!box) {
            box = element('p', '', 'banner bad');
            box.id = 'status-problem';
            box.setAttribute('role', 'alert');
            $('banners').parentNode.insertBefore(box, $('banners'));
        }
        const left = state.status !== null;
        box.textContent = (left ? 'The phone\'s state cannot be read now: ' : 'The phone\'s state cannot be shown: ') +
            problem + (left ? ' The values shown are from ' + new Date(state.statusTime).toLocaleTimeString() +
                ', the last good read, and may no longer hold.' : '');
        markStale(left);
    }
    if (!state.rendered) {
        state.rendered = true;
        document.body.dataset.rendered = status ? 'status' : 'problem';
        if (performance.mark) performance.mark('thornquarry-first-render');
    }
    return status;
}

// Everything drawn from the status; marked while it is older than the last read.
const STATUS_VALUES = ['profile', 'auto-line', 'last-apply', 'drift', 'policies', 'gpu', 'bus', 'battery', 'thermal',
    'thermal-guard', 'kov', 'color', 'baseline', 'rules-error'];

function markStale(stale) {
    STATUS_VALUES.forEach((id) => $(id).classList.toggle('stale', stale));
    if (stale) document.body.dataset.stale = 'true';
    else delete document.body.dataset.stale;
}

async function loadLog() {
    const result = await run('log');
    if (result.code === 0) text('log', result.stdout || '(empty)');
    else text('log', 'No log yet (' + HOME + '/quarry.log' + (result.stderr ? ': ' + result.stderr : '') + ').');
}

function parseRules(content) {
    const apps = [];
    content.split('\n').forEach((line) => {
        const match = /^\s*app\s+(\S+)\s+(\S+)/.exec(line);
        if (match) apps.push({ name: match[1], profile: match[2] });
    });
    return apps;
}

async function loadRules() {
    const result = await run('rules');
    state.rules = result.code === 0 ? parseRules(result.stdout) : [];
    renderRules();
}

function labelOf(name) {
    const known = (state.packages || []).filter((item) => item.name === name)[0];
    return known && known.label && known.label !== name ? known.label : '';
}

function appRow(name, detail, buttonText, onClick) {
    const item = document.createElement('li');
    const label = labelOf(name);
    const title = element('span', label || name, 'name');
    title.appendChild(element('small', label ? name + detail : detail.replace(/^, /, '')));
    item.appendChild(title);
    const button = element('button', buttonText);
    button.type = 'button';
    button.addEventListener('click', onClick);
    item.appendChild(button);
    return item;
}

function renderRules() {
    const list = $('apps');
    list.textContent = '';
    if (state.rules.length === 0) list.appendChild(element('li', 'No apps listed.', 'muted'));
    state.rules.forEach((rule) => {
        list.appendChild(appRow(rule.name, ', ' + rule.profile, 'Remove', (event) => act('removeApp', rule.name,
            event.currentTarget)));
    });
    renderPicker();
}

async function loadPackages() {
    if (state.packages !== null) return;
    state.packages = [];
    if (has('listPackages')) {
        let names = [];
        try {
            names = JSON.parse(window.ksu.listPackages('user'));
        } catch (error) {
            names = [];
        }
        let info = [];
        if (has('getPackagesInfo') && Array.isArray(names) && names.length > 0) {
            try {
                info = JSON.parse(window.ksu.getPackagesInfo(JSON.stringify(names)));
            } catch (error) {
                info = [];
            }
        }
        // Keyed by package name, which the phone chooses: a Map, so that no
        // name meets an object's own ("constructor", "__proto__").
        const labels = new Map();
        (Array.isArray(info) ? info : []).forEach((item) => {
            if (isObject(item) && typeof item.packageName === 'string') labels.set(item.packageName, str(item.appLabel, ''));
        });
        state.packages = (Array.isArray(names) ? names : [])
            .filter((name) => typeof name === 'string')
            .map((name) => ({ name: name, label: labels.get(name) || '' }));
        text('picker-note', 'Installed apps from the manager.');
    } else {
        text('picker-note', 'Reading installed apps…');
        const result = await run('packages');
        if (result.code === 0) {
            state.packages = result.stdout.split('\n')
                .map((line) => line.replace(/^package:/, '').trim())
                .filter((name) => name.length > 0)
                .map((name) => ({ name: name, label: '' }));
            text('picker-note', 'Installed apps from pm list packages -3.');
        } else {
            text('picker-note', 'Could not list the installed apps (' + (result.unfinished
                ? 'no end reported after ' + SPAWN_LIMIT_MS / 1000 + ' s' : 'exit status ' + result.code) + '); type a name.');
        }
    }
    state.packages.sort((a, b) => (a.label || a.name).localeCompare(b.label || b.name));
    renderRules();
}

function renderPicker() {
    const list = $('picker');
    list.textContent = '';
    const filter = $('filter').value.trim().toLowerCase();
    if (!filter || !state.packages) return;
    const listed = state.rules.map((rule) => rule.name);
    state.packages
        .filter((item) => listed.indexOf(item.name) < 0)
        .filter((item) => item.name.toLowerCase().indexOf(filter) >= 0 || item.label.toLowerCase().indexOf(filter) >= 0)
        .slice(0, 50)
        .forEach((item) => list.appendChild(appRow(item.name, '', 'Add', (event) => act('addApp',
            [item.name, $('rule-profile').value], event.currentTarget))));
}

// ---- profiles of the user's own -----------------------------------------

async function loadProfiles() {
    const result = await run('profiles');
    let list = [];
    if (result.code === 0) {
        try {
            list = JSON.parse(result.stdout);
        } catch (error) {
            list = [];
        }
    }
    // Only names quarry's own rule allows are drawn, and so only they can
    // reach a command line.
    state.custom = (Array.isArray(list) ? list : []).filter((item) => isObject(item) && isCustomName(item.name));
    renderProfiles();
    if (state.editing !== null && !isListedCustom(state.editing)) closeEditor();
    else if (state.editing !== null) await loadEditor(state.editing);
}

function renderProfiles() {
    const list = $('custom-list');
    list.textContent = '';
    if (state.custom.length === 0) list.appendChild(element('li', 'No profiles of your own yet.', 'muted'));
    const kept = isObject(state.status) ? state.status.profile : null;
    state.custom.forEach((profile) => {
        const item = document.createElement('li');
        const title = element('span', profile.name, 'name');
        const error = str(profile.error, '');
        title.appendChild(element('small', error ? 'not used: ' + error : 'from ' + str(profile.base, '?') + ', ' +
            (num(profile.keys) === null ? '?' : profile.keys) + (profile.keys === 1 ? ' key' : ' keys') +
            (kept === profile.name ? ', kept' : '')));
        item.appendChild(title);
        const button = element('button', 'Edit');
        button.type = 'button';
        button.dataset.name = profile.name;
        button.setAttribute('aria-pressed', state.editing === profile.name ? 'true' : 'false');
        button.addEventListener('click', () => openEditor(profile.name));
        item.appendChild(button);
        list.appendChild(item);
    });
    const names = PROFILES.concat(state.custom.map((profile) => profile.name));
    fillSelect($('custom-base'), names.map((name) => [name, profileName(name)]), 'daytoday');
    fillSelect($('rule-profile'), names.map((name) => [name, profileName(name)]), 'game');
    renderMeasureChoices();
}

// Options as [value, label]; the choice made stays if it is still offered.
function fillSelect(select, options, fallback) {
    const kept = select.value;
    select.textContent = '';
    options.forEach(([value, label]) => {
        const option = element('option', label);
        option.value = value;
        select.appendChild(option);
    });
    const values = options.map(([value]) => value);
    select.value = values.indexOf(kept) >= 0 ? kept : values.indexOf(fallback) >= 0 ? fallback : values[0] || '';
}

function numbersFrom(list) {
    return (Array.isArray(list) ? list : []).filter((value) => Number.isInteger(value) && value >= 0 && value < 1e7);
}

function wordsFrom(list) {
    return (Array.isArray(list) ? list : []).filter((value) => typeof value === 'string' && LISTED_WORD.test(value));
}

function steps(from, to, by) {
    const out = [];
    for (let value = from; value <= to; value += by) out.push(value);
    return out;
}

// Every key the editor offers and its choices, from what quarry read of
// this phone's own lists (profile show --json); nothing is typed free.
function buildChoices(shown) {
    const choices = new Map();
    const offers = isObject(shown) && isObject(shown.offers) ? shown.offers : {};
    const add = (key, values, unit) => {
        if (!KEY_NAME.test(key) || values.length === 0) return;
        choices.set(key, { values: values.map((value) => ({ value: String(value), label: value + (unit || '') })) });
    };
    (Array.isArray(offers.policies) ? offers.policies : []).forEach((policy) => {
        if (!isObject(policy) || typeof policy.name !== 'string' || !/^policy[0-9]{1,4}$/.test(policy.name)) return;
        let frequencies = numbersFrom(policy.frequencies_mhz);
        if (frequencies.length === 0) frequencies = numbersFrom([policy.lowest_mhz, policy.highest_mhz]);
        add('cpu.' + policy.name + '.governor', wordsFrom(policy.governors));
        add('cpu.' + policy.name + '.min_mhz', frequencies, ' MHz');
        add('cpu.' + policy.name + '.max_mhz', frequencies, ' MHz');
    });
    // Which CPUs stay online: the first ones up to each CPU the tuner switches.
    const cpus = numbersFrom(offers.cpus).filter((cpu) => cpu < 4096);
    if (cpus.length > 0) {
        const last = Math.max.apply(null, cpus);
        add('cpu.online', cpus.filter((cpu) => cpu > 0).map((cpu) => cpu === 1 ? '0' : '0-' + (cpu - 1))
            .concat(['0-' + last]));
    }
    [['gpu', ['governor', 'max_mhz']], ['bus', ['governor', 'min_mhz', 'max_mhz']]].forEach(([name, keys]) => {
        const device = offers[name];
        if (!isObject(device)) return;
        keys.forEach((key) => add(name + '.' + key, key === 'governor' ? wordsFrom(device.governors)
            : numbersFrom(device.frequencies_mhz), key === 'governor' ? '' : ' MHz'));
    });
    add('io.scheduler', wordsFrom(offers.schedulers));
    add('io.read_ahead_kb', [0, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096], ' KB');
    add('vm.swappiness', steps(0, offers.swappiness_max === 200 ? 200 : 100, 10));
    add('vm.dirty_ratio', steps(0, 100, 5), ' %');
    add('vm.dirty_background_ratio', steps(0, 100, 5), ' %');
    add('refresh_hz', numbersFrom(offers.refresh_rates).filter((rate) => rate > 0), ' Hz');
    wordsFrom(offers.groups).forEach((group) => add('group.' + group, ['off']));
    return choices;
}

async function openEditor(name) {
    if (state.busy) return;
    setBusy(true);
    await loadEditor(name);
    setBusy(false);
}

async function loadEditor(name) {
    const result = await run('profileShow', name);
    let shown = null;
    try {
        shown = JSON.parse(result.stdout);
    } catch (error) {
        shown = null;
    }
    state.editing = name;
    state.shown = isObject(shown) && shown.name === name ? shown : null;
    state.choices = buildChoices(state.shown);
    $('editor').dataset.name = name;
    renderEditor(result);
    renderProfiles();
}

function closeEditor() {
    state.editing = null;
    state.shown = null;
    state.choices = new Map();
    $('editor').hidden = true;
    delete $('editor').dataset.name;
}

function renderEditor(result) {
    const shown = state.shown;
    $('editor').hidden = false;
    text('editor-name', state.editing);
    const chain = isObject(shown) && Array.isArray(shown.chain) ? shown.chain.filter((name) => typeof name === 'string')
        : [];
    text('editor-chain', chain.length > 1 ? '(' + chain.join(' ← ') + ')' : '');
    const list = $('editor-keys');
    list.textContent = '';
    const keys = isObject(shown) && Array.isArray(shown.keys) ? shown.keys.filter((item) => isObject(item) &&
        item.profile === state.editing && typeof item.key === 'string') : [];
    if (keys.length === 0) list.appendChild(element('li', 'Sets nothing of its own yet: it is its base.', 'muted'));
    keys.forEach((item) => {
        const row = document.createElement('li');
        const title = element('span', item.key + ' ' + str(item.value, ''), 'name');
        const note = str(item.note, '');
        title.appendChild(element('small', item.applied ? note || 'applies on this phone'
            : 'left out on this phone: ' + note));
        row.appendChild(title);
        const button = element('button', 'Unset');
        button.type = 'button';
        button.dataset.key = item.key;
        button.addEventListener('click', (event) => act('profileUnset', [$('editor').dataset.name, item.key],
            event.currentTarget));
        row.appendChild(button);
        list.appendChild(row);
    });
    const keySelect = $('editor-key');
    fillSelect(keySelect, Array.from(state.choices.keys()).map((key) => [key, key]), '');
    renderValues();
    const writes = isObject(shown) && Array.isArray(shown.writes) ? shown.writes : [];
    const settings = isObject(shown) && Array.isArray(shown.settings) ? shown.settings : [];
    const own = writes.concat(settings).filter((write) => isObject(write) && typeof write.key === 'string').length;
    const problem = isObject(shown) ? str(shown.error, '') : (result.stderr || 'quarry printed no plan').trim();
    text('editor-left', problem ? 'Not usable on this phone: ' + problem
        : writes.length + settings.length + ' writes on this phone, ' + own + ' of them yours.');
}

function renderValues() {
    const choice = state.choices.get($('editor-key').value);
    const own = isObject(state.shown) && Array.isArray(state.shown.keys) ? state.shown.keys.filter((item) =>
        isObject(item) && item.profile === state.editing && item.key === $('editor-key').value)[0] : undefined;
    fillSelect($('editor-value'), choice ? choice.values.map((item) => [item.value, item.label]) : [],
        own ? str(own.value, '') : '');
}

// ---- charts -------------------------------------------------------------
// Drawn as SVG by the page itself, with no chart library: the page stays
// small and works offline, and every number read from the phone is checked
// (finite, within its range) before it becomes a coordinate. A figure that
// fails its check is said to be not measured and never becomes a shape.
// Text goes in as text nodes only.

const SVG_NS = 'http://www.w3.org/2000/svg';
const CHART_WIDTH = 320;
// Colours, .s0 to .s5 in style.css: each profile keeps its own on every chart.
const SERIES_COLOURS = 6;

// A figure read from the phone: the number when it is finite and within
// [low, high], else null.
function checked(value, low, high) {
    return typeof value === 'number' && isFinite(value) && value >= low && value <= high ? value : null;
}

// A count read from the phone: a whole number from 0 to `high`, else null.
function checkedCount(value, high) {
    return Number.isInteger(value) && value >= 0 && value <= high ? value : null;
}

// {mean, low, high} read from the phone: the mean checked within
// [meanLow, limit], the 95 % interval's ends within [-limit, limit] and
// around the mean, else no interval (low and high null). Null without a mean.
function checkedInterval(read, meanLow, limit) {
    const mean = isObject(read) ? checked(read.mean, meanLow, limit) : null;
    if (mean === null) return null;
    const low = checked(read.low, -limit, limit);
    const high = checked(read.high, -limit, limit);
    const around = low !== null && high !== null && low <= mean && mean <= high;
    return { mean: mean, low: around ? low : null, high: around ? high : null };
}

// A coordinate, from checked numbers only; a tenth of a pixel is enough.
function at(value) {
    return String(Math.round(value * 10) / 10);
}

function svgNode(tag, attributes, content) {
    const node = document.createElementNS(SVG_NS, tag);
    Object.keys(attributes).forEach((name) => node.setAttribute(name, attributes[name]));
    if (content !== undefined) node.textContent = content;
    return node;
}

// Text that fits `length` characters, the whole of it as the tooltip.
function svgText(attributes, content, length) {
    const clipped = content.length > length ? content.slice(0, length - 1) + '…' : content;
    const node = svgNode('text', attributes, clipped);
    if (clipped !== content) node.appendChild(svgNode('title', {}, content));
    return node;
}

// A figure as the page writes it: three significant digits at most below
// 100, whole numbers above.
function figure(value) {
    const size = Math.abs(value);
    return size >= 100 ? value.toFixed(0) : size >= 10 ? value.toFixed(1) : value.toFixed(2);
}

// Round steps (1, 2 or 5 times a power of ten) over [from, to], from <= to.
function axisSteps(from, to) {
    const span = to - from > 0 ? to - from : Math.max(Math.abs(to), 1);
    const rough = span / 4;
    const power = Math.pow(10, Math.floor(Math.log(rough) / Math.LN10));
    const step = [1, 2, 5, 10].map((times) => times * power).filter((size) => size >= rough * 0.999)[0];
    const first = Math.floor(from / step) * step;
    const count = Math.max(1, Math.ceil((Math.max(to, from + span) - first) / step - 1e-9));
    const steps = [];
    for (let i = 0; i <= count; i++) steps.push(first + i * step);
    return { from: first, to: first + count * step, steps: steps, decimals: step < 1 ? Math.ceil(-Math.log(step) / Math.LN10) : 0 };
}

function stepLabel(value, axis) {
    return Math.abs(value) < 1e-9 ? '0' : value.toFixed(axis.decimals);
}

// Horizontal bars from zero, one a row: {label, value (checked or null),
// low and high (checked, or null), valueText, series, off}. A row without
// a value says "not measured" where its bar would be.
function barChart(rows, description) {
    const ROW = 34;
    const height = rows.length * ROW + 16;
    const chart = svgNode('svg', { viewBox: '0 0 ' + CHART_WIDTH + ' ' + height, role: 'img' });
    chart.setAttribute('aria-label', description);
    const ends = [0];
    rows.forEach((row) => {
        if (row.value === null) return;
        ends.push(row.value);
        if (row.low !== null) ends.push(row.low, row.high);
    });
    const axis = axisSteps(Math.min.apply(null, ends), Math.max.apply(null, ends));
    const x = (value) => (value - axis.from) / (axis.to - axis.from) * CHART_WIDTH;
    axis.steps.forEach((step, i) => {
        chart.appendChild(svgNode('line', { x1: at(x(step)), x2: at(x(step)), y1: '14', y2: at(height - 14),
            class: Math.abs(step) < 1e-9 ? 'grid zero' : 'grid' }));
        const anchor = i === 0 ? 'start' : i === axis.steps.length - 1 ? 'end' : 'middle';
        chart.appendChild(svgNode('text', { x: at(x(step)), y: at(height - 2), 'text-anchor': anchor, class: 'tick' },
            stepLabel(step, axis)));
    });
    rows.forEach((row, i) => {
        const top = i * ROW;
        const said = row.value === null ? 'not measured' : row.valueText;
        chart.appendChild(svgText({ x: '0', y: at(top + 11), class: 'label' }, row.label, Math.max(8, 46 - said.length)));
        chart.appendChild(svgNode('text', { x: at(CHART_WIDTH), y: at(top + 11), 'text-anchor': 'end',
            class: row.value === null ? 'value none' : 'value' }, said));
        if (row.value === null) return;
        const left = x(Math.min(0, row.value));
        const right = x(Math.max(0, row.value));
        chart.appendChild(svgNode('rect', { x: at(left), y: at(top + 16), width: at(Math.max(right - left, 1)),
            height: '12', class: 'bar s' + row.series % SERIES_COLOURS + (row.off ? ' off' : '') }));
        if (row.low === null) return;
        const middle = top + 22;
        chart.appendChild(svgNode('line', { x1: at(x(row.low)), x2: at(x(row.high)), y1: at(middle), y2: at(middle),
            class: 'whisker' }));
        [row.low, row.high].forEach((end) => chart.appendChild(svgNode('line', { x1: at(x(end)), x2: at(x(end)),
            y1: at(middle - 5), y2: at(middle + 5), class: 'whisker' })));
    });
    return chart;
}

// Points over time, a line for each series: [{series, points: [{time,
// value, low, high}]}], every number checked, low and high null where
// there is no interval.
function trendChart(lines, description) {
    const HEIGHT = 150;
    const LEFT = 40;
    const RIGHT = CHART_WIDTH - 8;
    const TOP = 8;
    const BOTTOM = HEIGHT - 20;
    const chart = svgNode('svg', { viewBox: '0 0 ' + CHART_WIDTH + ' ' + HEIGHT, role: 'img' });
    chart.setAttribute('aria-label', description);
    const times = [];
    const values = [0];
    lines.forEach((line) => line.points.forEach((point) => {
        times.push(point.time);
        values.push(point.value);
        if (point.low !== null) values.push(point.low, point.high);
    }));
    let first = Math.min.apply(null, times);
    let last = Math.max.apply(null, times);
    // One moment only: half a day either side.
    if (last - first < 1) {
        first -= 43200;
        last += 43200;
    }
    const axis = axisSteps(Math.min.apply(null, values), Math.max.apply(null, values));
    const x = (time) => LEFT + (time - first) / (last - first) * (RIGHT - LEFT);
    const y = (value) => BOTTOM - (value - axis.from) / (axis.to - axis.from) * (BOTTOM - TOP);
    axis.steps.forEach((step) => {
        chart.appendChild(svgNode('line', { x1: at(LEFT), x2: at(RIGHT), y1: at(y(step)), y2: at(y(step)),
            class: Math.abs(step) < 1e-9 ? 'grid zero' : 'grid' }));
        chart.appendChild(svgNode('text', { x: at(LEFT - 4), y: at(y(step) + 4), 'text-anchor': 'end', class: 'tick' },
            stepLabel(step, axis)));
    });
    [[first, 'start'], [last, 'end']].forEach(([time, anchor]) => chart.appendChild(svgNode('text',
        { x: at(x(time)), y: at(HEIGHT - 4), 'text-anchor': anchor, class: 'tick' },
        new Date(time * 1000).toLocaleDateString())));
    lines.forEach((line) => {
        const colour = 's' + line.series % SERIES_COLOURS;
        const points = line.points.slice().sort((a, b) => a.time - b.time);
        if (points.length > 1) {
            chart.appendChild(svgNode('polyline', { points: points.map((point) => at(x(point.time)) + ',' +
                at(y(point.value))).join(' '), class: 'trend ' + colour }));
        }
        points.forEach((point) => {
            if (point.low !== null) {
                chart.appendChild(svgNode('line', { x1: at(x(point.time)), x2: at(x(point.time)), y1: at(y(point.low)),
                    y2: at(y(point.high)), class: 'whisker' }));
            }
            chart.appendChild(svgNode('circle', { cx: at(x(point.time)), cy: at(y(point.value)), r: '3.5',
                class: 'dot ' + colour }));
        });
    });
    return chart;
}

// ---- the Measured card --------------------------------------------------
// quarry stats (drain per profile and screen state on battery, from the
// accounting record) and the measure runs kept, as charts; and a measure
// started from here.

// What a figure read from the phone may be, else it is not measured: wider
// than any phone gives, narrow enough that no file pushes a chart's real
// figures out of sight.
const LIMITS = {
    drainMa: 50000,        // 50 A
    percentPerHour: 1000,
    hours: 1e6,
    count: 1e9,
    powerMw: 100000,       // 100 W
    tempC: [-40, 200],     // the battery's temp file, in tenths, as quarry reads it
    time: [946684800, 4102444800],  // 2000 to 2100
};
// Verdicts and notes are quarry's sentences: a longer one is cut.
const SENTENCE = 400;

// C0 and C1 controls, line separators and the bidirectional overrides and
// isolates (which would show a name's characters in another order): shown
// as U+FFFD, never acted on.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\u202a-\u202e\u2066-\u2069]/g;

function shownText(value) {
    const plain = String(value).replace(CONTROLS, '\ufffd');
    return plain.length > SENTENCE ? plain.slice(0, SENTENCE - 1) + '…' : plain;
}

// A profile named by the record or a run, as text.
function measuredName(value) {
    return typeof value === 'string' && value !== '' ? shownText(profileName(value)) : 'unnamed';
}

// One colour per profile name over the whole card: the three first, then
// the others as they come (a Map: names are the phone's).
function seriesOf(name) {
    const key = typeof name === 'string' ? name : '';
    if (!state.series.has(key)) {
        const known = PROFILES.indexOf(key);
        state.series.set(key, known >= 0 ? known : PROFILES.length + state.series.size);
    }
    return state.series.get(key);
}

function jsonOf(line) {
    try {
        return JSON.parse(line);
    } catch (error) {
        return undefined;
    }
}

// The card's one read: the stats line, the list line, then the run files'
// lines as "DIR/ID.json:LINE". A run is shown when quarry lists its ID as
// whole, its file is that one line, and the line is the object of that ID.
function parseMeasured(result) {
    const lines = result.stdout.split('\n');
    const list = jsonOf(lines[1] || '');
    const listed = Array.isArray(list) ? list.filter((item) => isObject(item) && typeof item.id === 'string') : null;
    const whole = new Set((listed || []).filter((item) => item.damaged === false).map((item) => item.id));
    const files = new Map();
    const prefix = MEASURE_DIR + '/';
    lines.slice(2).forEach((line) => {
        const end = line.indexOf('.json:', prefix.length);
        if (!line.startsWith(prefix) || end < 0) return;
        const id = line.slice(prefix.length, end);
        if (!whole.has(id)) return;
        files.set(id, files.has(id) ? null : line.slice(end + 6));
    });
    const runs = new Map();
    files.forEach((content, id) => {
        const run = content === null ? undefined : jsonOf(content);
        if (isObject(run) && run.id === id) runs.set(id, run);
    });
    return { stats: jsonOf(lines[0] || ''), list: listed, runs: runs, stderr: result.stderr.trim() };
}

async function loadMeasured(pick) {
    const asked = performance.now();
    const result = await run('measured');
    state.measured = parseMeasured(result);
    if (typeof pick === 'string') state.runPick = pick;
    const started = performance.now();
    renderMeasured();
    if (!state.measuredDrawn) {
        state.measuredDrawn = true;
        // The card's own part of its first render (its read and the
        // parsing, then its drawing), beside the time from the page's start.
        document.body.dataset.measuredReadMs = (started - asked).toFixed(1);
        document.body.dataset.measuredDrawingMs = (performance.now() - started).toFixed(1);
        document.body.dataset.measured = 'drawn';
        if (performance.mark) performance.mark('thornquarry-measured-render');
    }
}

function renderMeasured() {
    const data = state.measured;
    renderStats(data.stats, data.stderr);
    renderRunPick(data);
    renderRun(data.runs.get($('run-pick').value));
    renderTrend(data.runs);
}

function screenWord(value) {
    return value === 'on' || value === 'off' ? 'screen ' + value : 'screen unknown';
}

function withMax(mean, max, unit) {
    return mean === null ? 'not measured' : figure(mean) + ' ' + unit + (max === null ? '' : ' (max ' + figure(max) +
        ')');
}

function renderStats(stats, problem) {
    const box = $('stats-chart');
    const list = $('stats-rows');
    box.textContent = '';
    list.textContent = '';
    if (!isObject(stats)) {
        text('stats-note', 'quarry stats could not be read' + (problem ? ': ' + shownText(problem) : '.'));
        return;
    }
    const readings = checkedCount(stats.readings, LIMITS.count);
    const damaged = checkedCount(stats.damaged, LIMITS.count);
    const rows = Array.isArray(stats.rows) ? stats.rows.filter(isObject) : [];
    text('stats-note', 'From ' + (readings === null ? 'an unknown number of' : readings) + ' readings of the record' +
        (damaged ? ', ' + damaged + ' damaged lines skipped' : '') + (rows.length === 0
        ? ': nothing on battery yet. A reading comes at each percent of battery and each switch of profile.' : '.'));
    if (rows.length === 0) return;
    const bars = rows.map((row) => {
        const drain = checked(row.drain_ma, 0, LIMITS.drainMa);
        return { label: measuredName(row.profile) + ', ' + screenWord(row.screen), value: drain, low: null, high: null,
            valueText: drain === null ? '' : figure(drain) + ' mA', series: seriesOf(row.profile), off: row.screen === 'off' };
    });
    box.appendChild(barChart(bars, 'Drain on battery, in mA, per profile and screen state'));
    rows.forEach((row, i) => {
        const percent = checked(row.percent_per_hour, 0, LIMITS.percentPerHour);
        const temp = isObject(row.battery_temp_c) ? row.battery_temp_c : {};
        const hours = checked(row.hours, 0, LIMITS.hours);
        const intervals = checkedCount(row.intervals, LIMITS.count);
        list.appendChild(element('li', bars[i].label + ': ' + (bars[i].value === null ? 'drain not measured'
            : bars[i].valueText) + ', ' + (percent === null ? '%/h not measured' : figure(percent) + ' %/h') +
            ', battery ' + withMax(checked(temp.mean, LIMITS.tempC[0], LIMITS.tempC[1]),
                checked(temp.max, LIMITS.tempC[0], LIMITS.tempC[1]), '°C') + '; over ' +
            (hours === null ? '? h' : figure(hours) + ' h') + ', ' + (intervals === null ? '?' : intervals) + ' intervals'));
    });
}

const ENDED = new Map([['done', ''], ['charger', 'a charger came'], ['interrupted', 'interrupted'],
    ['failed', 'failed']]);

function runWhen(run, id) {
    const time = isObject(run) ? checked(run.time, LIMITS.time[0], LIMITS.time[1]) : null;
    return time === null ? shownText(id) : new Date(time * 1000).toLocaleString();
}

// Newest first: each run the list names, damaged ones named as such.
function renderRunPick(data) {
    const ids = data.list !== null ? data.list.map((item) => item.id) : [];
    const damaged = new Set(data.list !== null ? data.list.filter((item) => item.damaged !== false).map((item) => item.id)
        : []);
    const select = $('run-pick');
    select.textContent = '';
    let first = '';
    ids.slice().reverse().forEach((id) => {
        const run = data.runs.get(id);
        const option = element('option');
        option.value = id;
        if (damaged.has(id) || !run) {
            option.textContent = shownText(id) + (damaged.has(id) ? ': damaged, not shown' : ': not readable');
            option.disabled = true;
        } else {
            const names = Array.isArray(run.profiles) ? run.profiles.filter(isObject).map((p) => measuredName(p.name)) : [];
            const ended = typeof run.ended === 'string' ? ENDED.get(run.ended) : undefined;
            option.textContent = runWhen(run, id) + ' · ' + (names.join(', ') || 'no profiles') +
                (ended ? ' (' + ended + ')' : ended === undefined ? ' (ended: unknown)' : '');
            if (!first) first = id;
        }
        select.appendChild(option);
    });
    if (ids.length === 0) {
        const none = element('option', data.list === null ? 'The runs kept could not be listed' +
            (data.stderr ? ': ' + shownText(data.stderr) : '') : 'No measure kept yet');
        none.value = '';
        select.appendChild(none);
    }
    const wanted = state.runPick && data.runs.has(state.runPick) && !damaged.has(state.runPick) ? state.runPick : first;
    select.value = wanted;
    select.disabled = state.busy;
}

function renderRun(run) {
    const box = $('run-chart');
    const verdicts = $('run-verdicts');
    const notes = $('run-notes');
    box.textContent = '';
    verdicts.textContent = '';
    notes.textContent = '';
    if (!isObject(run)) {
        notes.appendChild(element('li', 'No measure to show: start one below (it takes minutes), or run quarry ' +
            'measure game efficiency.', 'muted'));
        return;
    }
    const profiles = Array.isArray(run.profiles) ? run.profiles.filter(isObject) : [];
    const bars = profiles.map((profile) => {
        const power = checkedInterval(profile.power_mw, 0, LIMITS.powerMw);
        const value = power === null ? null : power.mean;
        const half = power !== null && power.low !== null ? ' ± ' + figure((power.high - power.low) / 2) : '';
        return { label: measuredName(profile.name), value: value, low: power === null ? null : power.low,
            high: power === null ? null : power.high, valueText: value === null ? '' : figure(value) + half + ' mW',
            series: seriesOf(profile.name), off: false };
    });
    if (bars.length > 0) box.appendChild(barChart(bars, 'Mean power per profile in mW, with its 95 % interval'));
    (Array.isArray(run.verdicts) ? run.verdicts : []).filter((verdict) => isObject(verdict) &&
        typeof verdict.text === 'string').forEach((verdict) => {
        verdicts.appendChild(element('li', shownText(verdict.text), verdict.measured === true ? 'measured' : ''));
    });
    const rounds = checkedCount(run.rounds, MEASURE_BOUNDS.rounds[1]);
    const done = checkedCount(run.rounds_done, MEASURE_BOUNDS.rounds[1]);
    const window = checkedCount(run.window_s, MEASURE_BOUNDS.window[1]);
    const ended = typeof run.ended === 'string' ? ENDED.get(run.ended) : undefined;
    notes.appendChild(element('li', (done === null ? '?' : done) + ' of ' + (rounds === null ? '?' : rounds) +
        ' rounds' + (window === null ? '' : ', ' + window + ' s windows') + (ended ? '; ' + ended : '') +
        (profiles.length === 0 ? '; this run names no profiles' : '')));
    profiles.forEach((profile, i) => {
        const power = checkedInterval(profile.power_mw, 0, LIMITS.powerMw);
        const temp = isObject(profile.battery_temp_c) ? profile.battery_temp_c : {};
        const counted = checkedCount(profile.rounds, MEASURE_BOUNDS.rounds[1]);
        const interval = power === null ? 'power not measured' : figure(power.mean) + ' mW' + (power.low === null
            ? ', 95 % interval not measured' : ', 95 % interval ' + figure(power.low) + ' to ' + figure(power.high));
        notes.appendChild(element('li', bars[i].label + ': ' + interval + (counted === null ? '' : ' over ' + counted +
            ' rounds') + '; battery ' + withMax(checked(temp.mean, LIMITS.tempC[0], LIMITS.tempC[1]),
            checked(temp.max, LIMITS.tempC[0], LIMITS.tempC[1]), '°C')));
    });
    const windows = Array.isArray(run.windows) ? run.windows.filter(isObject) : [];
    const disturbed = windows.filter((item) => Array.isArray(item.disturbed) && item.disturbed.length > 0).length;
    if (disturbed > 0) {
        notes.appendChild(element('li', disturbed + (disturbed === 1 ? ' window was' : ' windows were') +
            ' disturbed and left out of the verdicts'));
    }
    (Array.isArray(run.not_measured) ? run.not_measured : []).filter((item) => typeof item === 'string')
        .forEach((item) => notes.appendChild(element('li', 'Not measured: ' + shownText(item), 'muted')));
}

// Each profile's mean power over the runs kept, by the runs' times.
function renderTrend(runs) {
    const box = $('trend-chart');
    const legend = $('trend-legend');
    box.textContent = '';
    legend.textContent = '';
    const lines = new Map();
    let measuredRuns = 0;
    runs.forEach((run) => {
        const time = checked(run.time, LIMITS.time[0], LIMITS.time[1]);
        if (time === null || !Array.isArray(run.profiles)) return;
        let any = false;
        run.profiles.filter(isObject).forEach((profile) => {
            const power = checkedInterval(profile.power_mw, 0, LIMITS.powerMw);
            if (power === null || typeof profile.name !== 'string') return;
            if (!lines.has(profile.name)) lines.set(profile.name, { series: seriesOf(profile.name), points: [] });
            lines.get(profile.name).points.push({ time: time, value: power.mean, low: power.low, high: power.high });
            any = true;
        });
        if (any) measuredRuns += 1;
    });
    if (measuredRuns < 2) {
        text('trend-note', 'Two runs or more with power measured draw it over time' + (measuredRuns === 1
            ? ' (one so far).' : '.'));
        return;
    }
    text('trend-note', 'Mean power in mW with its 95 % interval, from ' + measuredRuns + ' runs.');
    box.appendChild(trendChart(Array.from(lines.values()), 'Mean power per profile in mW over the measure runs'));
    lines.forEach((line, name) => {
        const item = element('li', measuredName(name));
        item.insertBefore(element('span', null, 'swatch s' + line.series % SERIES_COLOURS), item.firstChild);
        legend.appendChild(item);
    });
}

// A measure's duration in seconds, as the page bounds its wait.
function measureSeconds(profiles, rounds, window, settle) {
    return profiles * rounds * (window + settle + MEASURE_APPLY_S);
}

// The profiles a measure can compare: the three and the user's own.
function renderMeasureChoices() {
    const box = $('measure-profiles');
    const names = PROFILES.concat(state.custom.map((profile) => profile.name));
    state.measurePick = state.measurePick.filter((name) => names.indexOf(name) >= 0);
    box.textContent = '';
    names.forEach((name) => {
        const button = element('button', profileName(name));
        button.type = 'button';
        button.dataset.measure = name;
        button.setAttribute('aria-pressed', state.measurePick.indexOf(name) >= 0 ? 'true' : 'false');
        button.disabled = state.busy;
        button.addEventListener('click', () => {
            const picked = button.getAttribute('aria-pressed') === 'true';
            button.setAttribute('aria-pressed', picked ? 'false' : 'true');
            state.measurePick = picked ? state.measurePick.filter((item) => item !== name)
                : state.measurePick.concat([name]);
            renderMeasureEstimate();
        });
        box.appendChild(button);
    });
    renderMeasureEstimate();
}

// What the measure start takes from the page: the pressed profiles in the
// order listed, the numbers as typed (spaces around them go).
function measureValues() {
    const picked = Array.prototype.filter.call(document.querySelectorAll('#measure-profiles button'),
        (button) => button.getAttribute('aria-pressed') === 'true').map((button) => button.dataset.measure);
    const typed = (id) => $(id).value.replace(/^ +| +$/g, '');
    return [picked, typed('measure-rounds'), typed('measure-window'), typed('measure-settle')];
}

function renderMeasureEstimate() {
    const [picked, rounds, window, settle] = measureValues();
    const problems = [];
    if (picked.length < 2) problems.push('pick two profiles or more');
    if (!isWholeIn(rounds, MEASURE_BOUNDS.rounds)) problems.push('rounds: a whole number from 2 to 20');
    if (!isWholeIn(window, MEASURE_BOUNDS.window)) problems.push('window: a whole number of seconds from 5 to 3600');
    if (!isWholeIn(settle, MEASURE_BOUNDS.settle)) problems.push('settle: a whole number of seconds from 0 to 600');
    if (problems.length > 0) {
        text('measure-estimate', 'To start: ' + problems.join('; ') + '.');
        return;
    }
    const seconds = picked.length * Number(rounds) * (Number(window) + Number(settle));
    text('measure-estimate', picked.length + ' profiles × ' + rounds + ' rounds × (' + window + ' s + ' + settle +
        ' s settling): about ' + (seconds < 90 ? seconds + ' s' : Math.round(seconds / 60) + ' min') +
        ', the applies besides. The page\'s other controls wait until it ends.');
}

// A measure that another shell started (the status names its process).
function renderMeasureRunning(status) {
    const pid = isObject(status) && isObject(status.measure) ? status.measure.pid : null;
    const other = !state.measuring && Number.isInteger(pid) && pid > 0;
    $('measure-running').hidden = !other;
    text('measure-running', other ? 'A measure is running on the phone (process ' + pid + '); its run shows here ' +
        'when it ends, and another waits until then.' : '');
    $('measure-start').disabled = state.busy || other;
    // Its run is read once it has ended, when the page is free to.
    if (other) {
        state.otherMeasure = true;
    } else if (state.otherMeasure && !state.busy) {
        state.otherMeasure = false;
        loadMeasured();
    }
}

function measureOutcome(words, className) {
    $('measure-outcome').hidden = false;
    text('measure-outcome', words);
    $('measure-outcome').className = 'line' + (className ? ' ' + className : '');
}

// quarry's progress lines as they come; the tools' own lines (thorq's, from
// each apply) stay out of it.
function measureProgress(stream, line) {
    if (stream !== 'stderr' || !/^quarry: /.test(line)) return;
    const box = $('measure-progress');
    const lines = (box.textContent ? box.textContent.split('\n') : []).concat([shownText(line)]).slice(-40);
    box.textContent = lines.join('\n');
    const round = /^quarry: (round [0-9]+ of [0-9]+: .*)$/.exec(line);
    if (round) measureOutcome('Measuring: ' + shownText(round[1]), '');
}

// The run's object: the last line of standard output that is one.
function measuredRun(stdout) {
    const lines = stdout.split('\n').filter((line) => line.trim() !== '');
    for (let i = lines.length - 1; i >= 0; i--) {
        const run = jsonOf(lines[i]);
        if (isObject(run) && typeof run.id === 'string') return run;
    }
    return null;
}

// quarry's own reason: its last line on standard error.
function measureReason(stderr) {
    const lines = stderr.split('\n').map((line) => line.trim()).filter((line) => line !== '');
    const own = lines.filter((line) => /^quarry: /.test(line));
    return shownText(own.length > 0 ? own[own.length - 1] : lines[lines.length - 1] || 'nothing said');
}

function showMeasureOutcome(result, kept) {
    if (result.unfinished) {
        measureOutcome('No end reported after ' + Math.round(result.limitMs / 60000) + ' min: the page stopped ' +
            'waiting. The measure may still run on the phone; its run shows here when it ends.', 'fail');
        return;
    }
    const done = kept ? checkedCount(kept.rounds_done, MEASURE_BOUNDS.rounds[1]) : null;
    const rounds = kept ? checkedCount(kept.rounds, MEASURE_BOUNDS.rounds[1]) : null;
    const keptWords = kept ? ', kept as ' + shownText(kept.id) : '';
    if (result.code === 0) {
        measureOutcome('Measured ' + (done === null ? '?' : done) + ' of ' + (rounds === null ? '?' : rounds) +
            ' rounds' + keptWords + ' (exit status 0)', 'ok');
    } else if (result.code === 1) {
        measureOutcome((kept ? 'Ended early' : 'Could not measure') + ' (exit status 1): ' +
            measureReason(result.stderr) + (kept ? ' (' + (done === null ? '?' : done) + ' rounds' + keptWords + ')'
            : ''), 'fail');
    } else if (result.code === 2) {
        measureOutcome('Refused by quarry (exit status 2): ' + measureReason(result.stderr), 'fail');
    } else if (result.code === 127) {
        measureOutcome('Failed (exit status 127): the tool is missing, reinstall the module', 'fail');
    } else {
        measureOutcome('Failed (exit status ' + result.code + '): ' + measureReason(result.stderr), 'fail');
    }
}

// A measure whose end came after the page had stopped waiting.
function lateMeasure(action) {
    return async (result) => {
        if (state.action !== action || state.busy) return;
        const kept = measuredRun(result.stdout);
        showMeasureOutcome(result, kept);
        text('measure-outcome', 'Ended after the page had stopped waiting: ' + $('measure-outcome').textContent);
        await loadMeasured(kept ? kept.id : undefined);
    };
}

async function startMeasure() {
    if (state.busy) return;
    const values = measureValues();
    state.action += 1;
    const action = state.action;
    setBusy(true);
    state.measuring = true;
    measureOutcome('Starting quarry measure…', '');
    text('measure-progress', '');
    await nextPaint();
    const result = await run('measure', values, lateMeasure(action), measureProgress);
    state.measuring = false;
    if (result.refused) {
        measureOutcome('Refused: ' + result.stderr, 'fail');
        setBusy(false);
        return;
    }
    const kept = measuredRun(result.stdout);
    showMeasureOutcome(result, kept);
    await refresh();
    await loadMeasured(kept ? kept.id : undefined);
    await loadLog();
    setBusy(false);
}

function setBusy(busy) {
    state.busy = busy;
    $('busy').hidden = !busy;
    document.querySelectorAll('main button, main select, main input, main textarea').forEach((control) => {
        if (control.id === 'undo-cancel') return;
        control.disabled = busy;
    });
    if (!busy && state.status) renderStatus(state.status);
}

// The outcome in words: the exit status, and what the phone's state read
// after it adds (the daemon refusing the rules file, the kernel's refusals).
function showResult(entry, result, after, before) {
    $('result').hidden = false;
    text('result-title', entry.title);
    const status = $('result-status');
    $('result-expected').hidden = true;
    text('result-expected-output', '');
    if (result.refused) {
        status.textContent = 'Refused: ' + result.stderr;
        status.className = 'line fail';
        text('result-output', '');
        return;
    }
    const output = [result.stdout, result.stderr].filter((part) => part.length > 0).join('\n');
    if (result.unfinished) {
        status.textContent = 'No end reported after ' + SPAWN_LIMIT_MS / 1000 + ' s: the page stopped waiting';
        status.className = 'line fail';
        text('result-output', (output ? output + '\n' : '') + 'The line may still be running on the phone. The ' +
            'controls are back and the state is read again; the exit status shows here if it ends.');
        return;
    }
    const ok = result.code === 0;
    const named = entry.outcome && Object.prototype.hasOwnProperty.call(entry.outcome, result.code)
        ? entry.outcome[result.code] : '';
    let words = (named || (ok ? 'Succeeded' : 'Failed')) + ' (exit status ' + result.code + ')';
    if (result.code === 127) words += ': the tool is missing, reinstall the module';
    let className = 'line ' + (ok ? 'ok' : named ? '' : 'fail');
    let shown = output;
    const rulesRefusal = entry.rules && ok ? rulesError(after) : '';
    if (rulesRefusal) {
        words = 'Not in force (exit status 0): the list was written, but the daemon refuses the rules file: ' +
            rulesRefusal + '; it keeps the last rules it accepted';
        className = 'line fail';
    }
    if (entry.refusals) {
        const last = isObject(after) && isObject(after.last_apply) ? after.last_apply : null;
        const counted = refusals(output, last && last.source === 'use' ? last : null);
        if (counted.known > 0) {
            words += '; the kernel refused ' + valuesWord(counted.known) + ' as expected (I/O schedulers it lacks)';
        }
        if (counted.other > 0) words += '; it also refused ' + valuesWord(counted.other) + ', below';
        // A profile picked by hand holds the automatic mode's rules.
        const ruled = (status) => isObject(status) && isObject(status.auto) && status.auto.on === true;
        if (ok && ruled(before) && !before.auto.held && ruled(after) && after.auto.held === true) {
            words += '; the automatic mode is paused while you hold it (Turn on resumes its rules)';
        }
        shown = counted.rest.filter((line) => line.length > 0).join('\n');
        if (counted.knownLines.length > 0) {
            $('result-expected').hidden = false;
            text('result-expected-title', 'Expected: ' + counted.knownLines.length + ' refusals of schedulers that ' +
                'kernels since 5.0 lack (noop, cfq, deadline)');
            text('result-expected-output', counted.knownLines.join('\n'));
        }
    }
    status.textContent = words;
    status.className = className;
    text('result-output', shown);
}

// The outcome card goes under the card of the control that was tapped, and
// into view: at the end of the page it would be off the screen.
function placeResult(origin) {
    const card = origin && origin.closest ? origin.closest('section.card') : null;
    if (card && card.nextElementSibling !== $('result')) card.parentNode.insertBefore($('result'), card.nextSibling);
    $('result').scrollIntoView({ block: 'nearest' });
}

// A spawned line that ended after the page stopped waiting: its outcome
// replaces the note, if nothing was tapped since.
function lateResult(entry, action) {
    return async (result) => {
        if (state.action !== action || state.busy) return;
        const after = await refresh();
        showResult(entry, result, after);
        const status = $('result-status');
        status.textContent = 'Ended after the page had stopped waiting: ' + status.textContent;
        if (entry.rules) await loadRules();
        if (entry.profiles) await loadProfiles();
        await loadLog();
    };
}

function pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

// One action: "working…" is drawn before the call, then the state is read
// again, then its output and outcome are shown.
async function act(command, value, origin) {
    if (state.busy) return;
    const entry = COMMANDS[command];
    const before = state.status;
    state.action += 1;
    const action = state.action;
    setBusy(true);
    $('result').hidden = false;
    text('result-title', entry.title);
    text('result-status', 'working…');
    $('result-status').className = 'line';
    text('result-output', '');
    $('result-expected').hidden = true;
    placeResult(origin);
    await nextPaint();
    const result = await run(command, value, lateResult(entry, action));
    if (result.refused) {
        showResult(entry, result, null);
        setBusy(false);
        placeResult(origin);
        return;
    }
    if (entry.rules && result.code === 0 && isObject(state.status) && isObject(state.status.auto) &&
        state.status.auto.running === true) {
        await pause(RULES_SETTLE_MS);
    }
    const after = await refresh();
    showResult(entry, result, after, before);
    if (command === 'addApp' && result.code === 0) $('filter').value = '';
    if (command === 'profileNew' && result.code === 0) {
        $('custom-name').value = '';
        state.editing = value[0];
    }
    if (entry.rules) await loadRules();
    if (entry.profiles || command === 'use') await loadProfiles();
    await loadLog();
    setBusy(false);
    placeResult(origin);
}

function schedule() {
    clearTimeout(state.timer);
    state.timer = 0;
    if (document.visibilityState !== 'visible') return;
    state.timer = setTimeout(async () => {
        state.timer = 0;
        if (document.visibilityState !== 'visible') return;
        if (!state.busy) await refresh();
        schedule();
    }, REFRESH_MS);
}

function wire() {
    document.querySelectorAll('#profiles button').forEach((button) => {
        button.addEventListener('click', () => act('use', button.dataset.profile, button));
    });
    document.querySelectorAll('#modes button').forEach((button) => {
        button.addEventListener('click', () => act('color', button.dataset.mode, button));
    });
    [['auto-on', 'autoOn'], ['auto-off', 'autoOff'], ['touch', 'touch'], ['check', 'check']].forEach(([id, command]) => {
        $(id).addEventListener('click', () => act(command, undefined, $(id)));
    });
    $('lockfps').addEventListener('click', () => act('lockfps', $('rate').value, $('lockfps')));
    $('undo').addEventListener('click', () => {
        $('confirm').hidden = false;
    });
    $('undo-cancel').addEventListener('click', () => {
        $('confirm').hidden = true;
    });
    $('undo-yes').addEventListener('click', () => {
        $('confirm').hidden = true;
        act('undo', undefined, $('undo'));
    });
    // Spaces around a typed name go; anything else in it is checked as typed.
    $('add-typed').addEventListener('click', () => act('addApp', [$('filter').value.replace(/^ +| +$/g, ''),
        $('rule-profile').value], $('add-typed')));
    $('custom-new').addEventListener('click', () => act('profileNew', [$('custom-name').value.replace(/^ +| +$/g, ''),
        $('custom-base').value], $('custom-new')));
    $('custom-name').addEventListener('keydown', (event) => {
        if (event.key === 'Enter') event.preventDefault();
    });
    $('editor-key').addEventListener('change', renderValues);
    $('editor-set').addEventListener('click', () => act('profileSet', [$('editor').dataset.name, $('editor-key').value,
        $('editor-value').value], $('editor-set')));
    $('editor-apply').addEventListener('click', () => act('use', $('editor').dataset.name, $('editor-apply')));
    $('editor-delete').addEventListener('click', () => act('profileRm', $('editor').dataset.name,
        $('editor-delete')));
    $('filter').addEventListener('input', renderPicker);
    // A one-line field: the Enter key adds no line break (a pasted one stays,
    // to be refused).
    $('filter').addEventListener('keydown', (event) => {
        if (event.key === 'Enter') event.preventDefault();
    });
    $('filter').addEventListener('focus', loadPackages);
    $('run-pick').addEventListener('change', () => {
        state.runPick = $('run-pick').value;
        if (state.measured) renderRun(state.measured.runs.get(state.runPick));
    });
    ['measure-rounds', 'measure-window', 'measure-settle'].forEach((id) => $(id).addEventListener('input',
        renderMeasureEstimate));
    $('measure-start').addEventListener('click', startMeasure);
    document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') refresh().then(schedule);
        else schedule();
    });
}

async function start() {
    if (!bridge() || !has('exec') || !has('spawn')) {
        $('loading').hidden = true;
        $('fatal').textContent = 'No root bridge here: this page runs inside the KernelSU or APatch manager ' +
            '(Modules, Thornquarry, the WebUI button). Magisk has none: use the module\'s action button.';
        $('fatal').hidden = false;
        return;
    }
    wire();
    renderMeasureChoices();
    await refresh();
    // Before the other reads: its charts are the slowest part to draw.
    await loadMeasured();
    const uid = await run('uid');
    if (uid.code !== 0 || uid.stdout.trim() !== '0') {
        banner('bad', 'The manager\'s shell here is not root (id -u: ' + (uid.stdout.trim() || uid.stderr || '?') +
            '): the tools will refuse to run. Grant root to the manager.', 'root-banner');
    }
    if (has('moduleInfo')) {
        try {
            const info = JSON.parse(window.ksu.moduleInfo());
            if (isObject(info)) text('footer', 'Module ' + str(info.name, 'Thornquarry') + ' ' + str(info.version, ''));
        } catch (error) {
            // An older manager's answer is not JSON: the footer stays empty.
        }
    }
    await loadProfiles();
    await loadRules();
    await loadLog();
    schedule();
}

start();
