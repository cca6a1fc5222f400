// The simulated phone (phone.cpp) as a Node object: one request at a time,
// in the message framing that program reads and writes.
'use strict';
const { spawn } = require('node:child_process');

class Phone {
    constructor(binary, args) {
        this.child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
        this.buffer = Buffer.alloc(0);
        this.waiting = [];
        this.queue = Promise.resolve();
        this.child.stdout.on('data', (chunk) => {
            this.buffer = Buffer.concat([this.buffer, chunk]);
            this.drain();
        });
        this.child.on('exit', (code) => {
            const error = new Error('the phone program ended (status ' + code + ')');
            this.waiting.splice(0).forEach((waiter) => waiter.reject(error));
            this.ended = error;
        });
        this.ready = new Promise((resolve, reject) => this.waiting.push({ resolve, reject })).then((fields) => {
            if (fields[0] !== 'ready') throw new Error('the phone did not start: ' + fields.join(' '));
        });
    }

    // One whole message off the buffer, or null while it is incomplete.
    takeMessage() {
        let at = 0;
        const line = () => {
            const end = this.buffer.indexOf(10, at);
            if (end < 0) return null;
            const value = Number(this.buffer.subarray(at, end).toString());
            at = end + 1;
            return value;
        };
        const count = line();
        if (count === null) return null;
        const fields = [];
        for (let i = 0; i < count; i++) {
            const size = line();
            if (size === null || this.buffer.length < at + size) return null;
            fields.push(this.buffer.subarray(at, at + size).toString('utf8'));
            at += size;
        }
        this.buffer = this.buffer.subarray(at);
        return fields;
    }

    drain() {
        for (;;) {
            if (this.waiting.length === 0) return;
            const fields = this.takeMessage();
            if (fields === null) return;
            this.waiting.shift().resolve(fields);
        }
    }

    request(...fields) {
        const send = () => new Promise((resolve, reject) => {
            if (this.ended) return reject(this.ended);
            this.waiting.push({ resolve, reject });
            const parts = [Buffer.from(fields.length + '\n')];
            for (const field of fields) {
                const bytes = Buffer.isBuffer(field) ? field : Buffer.from(String(field), 'utf8');
                parts.push(Buffer.from(bytes.length + '\n'), bytes);
            }
            this.child.stdin.write(Buffer.concat(parts));
        }).then((answer) => {
            if (answer[0] === 'error') throw new Error('phone: ' + answer[1]);
            return answer;
        });
        const result = this.queue.then(send, send);
        this.queue = result.catch(() => {});
        return result;
    }

    // `onlyReads`: a line that changes nothing of the kernel's, run untraced.
    async run(line, onlyReads) {
        const [code, stdout, stderr, ms] = await this.request(onlyReads ? 'read-run' : 'run', line);
        return { code: Number(code), stdout, stderr, ms: Number(ms) };
    }

    async read(path) {
        const [kind, content] = await this.request('read', path);
        return kind === 'file' ? content : null;
    }

    async write(path, content, mode) {
        await this.request('write', path, (mode || 0o644).toString(8), content);
    }

    async remove(path) {
        await this.request('remove', path);
    }

    // `line`: what follows "kind " in a device file.
    async kind(line) {
        await this.request('kind', line);
    }

    async setting(key) {
        const answer = await this.request('setting', key);
        return answer.length ? answer[0] : null;
    }

    async user(who) {
        await this.request('user', who);
    }

    async prop(name) {
        const answer = await this.request('prop', name);
        return answer.length ? answer[0] : null;
    }

    close() {
        this.child.stdin.end();
    }
}

module.exports = { Phone };
