// A stand-in for the `ksu` object the managers inject into the module's page,
// behaving as their sources do. Serialized into the page before its scripts
// (evaluateOnNewDocument), so it runs in the page and may use only its own
// closure:
// - exec runs inside the call (here a synchronous request to the test server,
//   so the page is blocked meanwhile) and calls window[callback](code, stdout,
//   stderr) in a later task; output lines are joined with "\n", the last line
//   feed dropped; cwd and env options are pasted unquoted before the line;
// - spawn joins command and arguments with spaces, and reports line by line:
//   NAME.stdout.emit('data', line), NAME.stderr.emit(...), NAME.emit('exit',
//   code), then NAME.emit('error', stderr) when the code is not 0;
// - each call is a fresh shell on the phone (the server's run).
// `profile` is "kernelsu" (every method) or "apatch" (no package list, no
// module info, no exit; enableInsets). `lostExit`, when given, is a piece of
// a spawned command whose end the manager never reports (its process was
// killed with the callback, say): its output comes, its exit does not, or
// only `lateExitMs` later. `stderrGapMs`: a spawned line's standard error
// comes a line at a time, this far apart, and its exit after the last, as a
// long command's progress reaches the manager while it runs (the phone here
// answers a line only when it has ended).
function installBridge(profile, options) {
    'use strict';
    const lostExit = options && typeof options.lostExit === 'string' ? options.lostExit : null;
    const lateExitMs = options && options.lateExitMs > 0 ? options.lateExitMs : 0;
    const stderrGapMs = options && options.stderrGapMs > 0 ? options.stderrGapMs : 0;
    const calls = [];
    window.__bridgeCalls = calls;

    function withOptions(line, optionsJson) {
        let options = {};
        try {
            options = JSON.parse(optionsJson || '{}') || {};
        } catch (error) {
            options = {};
        }
        let prefix = '';
        if (options.cwd) prefix += 'cd ' + options.cwd + ';';
        if (options.env) Object.keys(options.env).forEach((key) => { prefix += 'export ' + key + '=' + options.env[key] + ';'; });
        return prefix + line;
    }

    function lines(text) {
        const list = text.split('\n');
        if (list.length > 0 && list[list.length - 1] === '') list.pop();
        return list;
    }

    function runSync(line) {
        const request = new XMLHttpRequest();
        request.open('POST', '/__phone/run', false);
        request.setRequestHeader('Content-Type', 'text/plain; charset=utf-8');
        request.send(line);
        return JSON.parse(request.responseText);
    }

    function runAsync(line) {
        return new Promise((resolve, reject) => {
            const request = new XMLHttpRequest();
            request.open('POST', '/__phone/run', true);
            request.setRequestHeader('Content-Type', 'text/plain; charset=utf-8');
            request.onload = () => resolve(JSON.parse(request.responseText));
            request.onerror = () => reject(new Error('the phone did not answer'));
            request.send(line);
        });
    }

    function later(task) {
        setTimeout(task, 0);
    }

    function packageInfo() {
        const request = new XMLHttpRequest();
        request.open('GET', '/__phone/packages', false);
        request.send();
        return JSON.parse(request.responseText);
    }

    const ksu = {
        exec(command, optionsJson, callback) {
            calls.push({ method: 'exec', command: command });
            const result = runSync(withOptions(command, optionsJson));
            later(() => window[callback](result.code, lines(result.stdout).join('\n'), lines(result.stderr).join('\n')));
        },
        spawn(command, argsJson, optionsJson, callback) {
            calls.push({ method: 'spawn', command: command, args: argsJson });
            let line = command;
            const args = JSON.parse(argsJson || '[]');
            if (argsJson) line = command + ' ' + args.map((arg) => String(arg) + ' ').join('');
            runAsync(withOptions(line, optionsJson)).then((result) => {
                const target = () => window[callback];
                lines(result.stdout).forEach((out) => later(() => target().stdout.emit('data', out)));
                let gap = 0;
                const paced = (task) => {
                    if (stderrGapMs === 0) return later(task);
                    gap += stderrGapMs;
                    setTimeout(task, gap);
                };
                lines(result.stderr).forEach((err) => paced(() => target().stderr.emit('data', err)));
                const end = () => {
                    target().emit('exit', result.code);
                    if (result.code !== 0) later(() => target() && target().emit('error', lines(result.stderr).join('\n')));
                };
                if (lostExit !== null && command.includes(lostExit)) {
                    calls.push({ method: 'lost exit', command: command });
                    if (lateExitMs > 0) setTimeout(end, lateExitMs);
                } else {
                    paced(end);
                }
            }, (error) => later(() => window[callback].emit('error', String(error))));
        },
        toast(text) {
            calls.push({ method: 'toast', text: text });
        },
        fullScreen(on) {
            calls.push({ method: 'fullScreen', on: on });
        },
    };
    if (profile === 'kernelsu') {
        ksu.enableEdgeToEdge = (on) => calls.push({ method: 'enableEdgeToEdge', on: on });
        ksu.moduleInfo = () => JSON.stringify({ id: 'thornquarry', name: 'Thornquarry', version: 'v2.0', versionCode: 200 });
        ksu.listPackages = (type) => {
            calls.push({ method: 'listPackages', type: type });
            return JSON.stringify(packageInfo().map((item) => item.packageName));
        };
        ksu.getPackagesInfo = (namesJson) => {
            calls.push({ method: 'getPackagesInfo' });
            const names = JSON.parse(namesJson);
            return JSON.stringify(packageInfo().filter((item) => names.indexOf(item.packageName) >= 0));
        };
        ksu.exit = () => calls.push({ method: 'exit' });
    } else {
        ksu.enableInsets = (on) => calls.push({ method: 'enableInsets', on: on });
    }
    window.ksu = ksu;
}

module.exports = { installBridge };
