// The test server, on the loopback address only: it serves the module's
// webroot as the manager would, and runs each shell line the stand-in bridge
// sends on the simulated phone, answering its exit status, stdout and stderr.
'use strict';
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8', '.png': 'image/png' };

// The manager's theme in KernelSU's roles, following its light or dark mode.
const COLORS_CSS = `:root { --background: #fdf8f4; --onBackground: #201a17; --surfaceContainer: #f6ece6;
  --primary: #8c4a1d; --onPrimary: #ffffff; --secondaryContainer: #ffdbc8; --onSecondaryContainer: #2f1500;
  --outlineVariant: #d7c2b8; --onSurfaceVariant: #52443c; --error: #ba1a1a; }
@media (prefers-color-scheme: dark) { :root { --background: #1a120d; --onBackground: #f0dfd7;
  --surfaceContainer: #271e19; --primary: #ffb68b; --onPrimary: #522300; --secondaryContainer: #6b3810;
  --onSecondaryContainer: #ffdbc8; --outlineVariant: #52443c; --onSurfaceVariant: #d7c2b8; --error: #ffb4ab; } }
`;

// The page's lines that only read (its quick reads and the status), which the
// phone runs untraced: it refuses the answer if one changed a kernel file.
const STATUS = '/data/Thornquarry/quarry status --json';
const QUARRY = '/data/Thornquarry/quarry';
// The Measured card's one read: the stats, the list of runs, the run files.
const MEASURED = QUARRY + ' stats --json || echo; ' + QUARRY + " measure list --json || echo; grep -H '^' " +
    '/data/Thornquarry/measure/*.json 2>/dev/null';
const READS = new Set(['id -u', STATUS, 'tail -n 30 /data/Thornquarry/quarry.log',
    'cat /data/Thornquarry/.conf/rules', 'pm list packages -3 ', QUARRY + ' profile list --json', MEASURED]);
// A profile's plan on this phone, shown: a dry run of the tuner's, which
// writes nothing.
const SHOW = /^\/data\/Thornquarry\/quarry profile show '[a-z][a-z0-9_-]{0,31}' --json$/;

class TestServer {
    constructor(phone, webroot) {
        this.phone = phone;
        this.webroot = webroot;
        this.lines = [];          // every shell line that reached the phone, in order
        this.errors = [];         // requests the server or the phone could not answer
        this.colorsCss = true;    // KernelSU serves its theme; APatch does not
        this.missing = new Set(); // webroot files answered with 404
        this.labels = new Map();  // package -> label, as the manager's package info gives
        // quarry's status as a daemon would leave it. Each line runs on the
        // phone in a sandbox of its own, so no daemon outlives the line that
        // started it: what a running one reports (its rule, its refusal of
        // the rules file) is put into the real status's answer here.
        this.statusEdit = null;   // async (status object) -> status object
        this.server = http.createServer((request, response) => this.handle(request, response));
    }

    listen() {
        return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => {
            this.origin = 'http://127.0.0.1:' + this.server.address().port;
            resolve(this.origin);
        }));
    }

    close() {
        return new Promise((resolve) => this.server.close(resolve));
    }

    linesSince(mark) {
        return this.lines.slice(mark);
    }

    async packages() {
        const list = (await this.phone.read('/data/system/packages.list')) || '';
        return list.split('\n').map((line) => line.split(' ')).filter((f) => f.length > 1 && Number(f[1]) >= 10000)
            .map((f) => ({ packageName: f[0], appLabel: this.labels.get(f[0]) || f[0], isSystem: false, uid: Number(f[1]) }));
    }

    async handle(request, response) {
        const body = await new Promise((resolve) => {
            const chunks = [];
            request.on('data', (chunk) => chunks.push(chunk));
            request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
        });
        const url = new URL(request.url, 'http://127.0.0.1');
        const send = (status, type, content) => {
            response.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', Connection: 'close' });
            response.end(content);
        };
        try {
            if (request.method === 'POST' && url.pathname === '/__phone/run') {
                this.lines.push(body);
                const result = await this.phone.run(body, READS.has(body) || SHOW.test(body));
                if (this.statusEdit && body === STATUS && result.code === 0) {
                    result.stdout = JSON.stringify(await this.statusEdit(JSON.parse(result.stdout))) + '\n';
                }
                return send(200, 'application/json', JSON.stringify(result));
            }
            if (url.pathname === '/__phone/packages') {
                return send(200, 'application/json', JSON.stringify(await this.packages()));
            }
            if (url.pathname === '/internal/colors.css') {
                return this.colorsCss ? send(200, TYPES['.css'], COLORS_CSS) : send(404, 'text/plain', 'not found');
            }
            const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
            if (!/^[a-z]+\.(html|js|css|png)$/.test(name) || this.missing.has(name)) {
                return send(404, 'text/plain', 'not found');
            }
            const file = path.join(this.webroot, name);
            if (!fs.existsSync(file)) return send(404, 'text/plain', 'not found');
            return send(200, TYPES[path.extname(name)], fs.readFileSync(file));
        } catch (error) {
            this.errors.push(url.pathname + ' ' + body + ': ' + (error && error.message || error));
            return send(500, 'text/plain', String(error && error.stack || error));
        }
    }
}

module.exports = { TestServer, MEASURED };
