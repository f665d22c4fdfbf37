// SPDX-License-Identifier: MIT
// Headless Chromium driven over the DevTools protocol on a pipe (no npm
// package, no port): start it, open a page with a script run before the
// page's own, press real keys, read the page back, take a screenshot.
import {spawn, spawnSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

export const CHROMIUM = process.env.CORVALE_CHROMIUM || '/usr/bin/chromium';

// The fake's source and its clock's, as one script (their imports and
// exports taken out).
const here = path.dirname(fileURLToPath(import.meta.url));
const fakeSource = [path.join(here, '../page/clock.js'), path.join(here, 'fake-hid.mjs')]
  .map((file) => readFileSync(file, 'utf8').replace(/^import .*$/gm, '').replace(/^export /gm, ''))
  .join('\n');

// A script for Browser.open: the tests' fake (fake-hid.mjs) as the page's
// navigator.hid (also window.testHid), with `setup` (the source of a
// function given hid and FakeCorvale) run before the page's own scripts.
export const withFakeHid = (setup) => `(() => {
  ${fakeSource}
  const hid = new FakeHid({clock: browserClock()});
  Object.defineProperty(Navigator.prototype, 'hid', {get: () => hid, configurable: true});
  window.testHid = hid;
  (${setup})(hid, FakeCorvale);
})();`;

// How much slower than an idle build machine this one runs now (1 or more),
// by the same shell loop that scales the virtual machines' limits.
export function hostSlowness() {
  const common = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tests/support/vm/common.sh');
  const run = spawnSync('bash', ['-c', `source "${common}" && host_limit 100`], {encoding: 'utf8'});
  return Math.max(1, (Number.parseInt(run.stdout, 10) || 100) / 100);
}

export class Browser {
  // `timeoutMs`: how long Chromium may take to answer at all.
  static async start({timeoutMs = 120000} = {}) {
    const profile = mkdtempSync(path.join(tmpdir(), 'corvale-chromium-'));
    const args = ['--headless=new', '--remote-debugging-pipe', `--user-data-dir=${profile}`,
      '--disable-gpu', '--no-first-run', '--no-default-browser-check', '--hide-scrollbars',
      '--ipc-connection-timeout=600', 'about:blank'];
    // Chromium's sandbox needs user namespaces that a root or container
    // session does not have.
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    // Its own process group, so that its helper processes end with it: they
    // hold the pipes open, and this process would wait for them.
    const child = spawn(CHROMIUM, args, {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true});
    const browser = new Browser(child, profile);
    child.stderr.on('data', (chunk) => { browser.stderr += chunk; });
    let timer;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`Chromium did not answer within ${timeoutMs / 1000} s: ${browser.stderr.slice(-2000)}`)), timeoutMs);
    });
    try {
      await Promise.race([browser.attach(), late]);
    } catch (error) {
      await browser.close();
      throw error;
    } finally {
      clearTimeout(timer);
    }
    return browser;
  }

  async attach() {
    const browser = this;
    const {targetInfos} = await browser.send('Target.getTargets');
    const page = targetInfos.find((target) => target.type === 'page');
    const {sessionId} = await browser.send('Target.attachToTarget', {targetId: page.targetId, flatten: true});
    browser.session = sessionId;
    await browser.command('Page.enable');
    await browser.command('Runtime.enable');
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.stderr = '';
    // Every wait's limit is for an idle build machine, times this.
    this.scale = 1;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = [];
    this.console = [];
    // Chromium may end while a command is on its way: the command fails,
    // not the test process.
    this.ended = false;
    const end = (why) => {
      this.ended = true;
      for (const {reject} of this.pending.values()) reject(new Error(`Chromium ended (${why}): ${this.stderr.slice(-2000)}`));
      this.pending.clear();
    };
    child.stdio[3].on('error', () => end('its pipe broke'));
    child.stdio[4].on('close', () => end('its pipe closed'));
    let buffered = '';
    child.stdio[4].on('data', (chunk) => {
      buffered += chunk;
      let end;
      while ((end = buffered.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(buffered.slice(0, end)));
        buffered = buffered.slice(end + 1);
      }
    });
    child.on('exit', (code, signal) => end(signal || code));
  }

  receive(message) {
    if (message.id !== undefined) {
      const waiting = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    if (message.method === 'Runtime.consoleAPICalled') {
      this.console.push(message.params.args.map((arg) => arg.value ?? arg.description).join(' '));
    }
    if (message.method === 'Runtime.exceptionThrown') {
      this.console.push(`exception: ${message.params.exceptionDetails.exception?.description}`);
    }
    for (const listener of this.listeners) listener(message);
  }

  // One command, answered within `timeoutMs` (an idle machine's, scaled).
  send(method, params = {}, sessionId = undefined, timeoutMs = 60000) {
    if (this.ended) return Promise.reject(new Error(`${method}: Chromium has ended: ${this.stderr.slice(-2000)}`));
    const id = this.nextId++;
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    const limit = timeoutMs * this.scale;
    let timer;
    return new Promise((resolve, reject) => {
      this.pending.set(id, {resolve, reject, method});
      timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer from Chromium within ${limit / 1000} s`));
      }, limit);
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    }).finally(() => clearTimeout(timer));
  }

  command(method, params = {}) {
    return this.send(method, params, this.session);
  }

  // Opens `url` with `script` run in it before any of the page's own.
  async open(url, script = '') {
    if (this.script) await this.command('Page.removeScriptToEvaluateOnNewDocument', {identifier: this.script});
    this.script = null;
    if (script) {
      ({identifier: this.script} = await this.command('Page.addScriptToEvaluateOnNewDocument', {source: script}));
    }
    const loaded = new Promise((resolve) => {
      const listener = (message) => {
        if (message.method === 'Page.loadEventFired') {
          this.listeners = this.listeners.filter((other) => other !== listener);
          resolve();
        }
      };
      this.listeners.push(listener);
    });
    await this.command('Page.navigate', {url});
    const limit = 60000 * this.scale;
    let timer;
    await Promise.race([loaded, new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`${url} did not load within ${limit / 1000} s`)), limit);
    })]).finally(() => clearTimeout(timer));
  }

  // The value of `expression` in the page (awaited when it is a promise).
  async evaluate(expression) {
    const {result, exceptionDetails} = await this.command('Runtime.evaluate',
      {expression, awaitPromise: true, returnByValue: true});
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description || exceptionDetails.text}`);
    return result.value;
  }

  // Waits until `expression` is true in the page; `what` names it when it
  // never becomes so.
  async until(expression, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs * this.scale;
    while (!(await this.evaluate(expression))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; console: ${this.console.join(' | ')}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  // A key pressed and released as a keyboard does it.
  async press(key) {
    const keys = {
      Tab: {key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9},
      Enter: {key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r'},
      Space: {key: ' ', code: 'Space', windowsVirtualKeyCode: 32, text: ' '},
      ShiftTab: {key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9, modifiers: 8},
    };
    const params = keys[key];
    await this.command('Input.dispatchKeyEvent', {type: 'keyDown', ...params});
    await this.command('Input.dispatchKeyEvent', {type: 'keyUp', ...params, text: undefined});
  }

  async setViewport(width, height, deviceScaleFactor = 1) {
    await this.command('Emulation.setDeviceMetricsOverride', {width, height, deviceScaleFactor, mobile: false});
  }

  async screenshot() {
    const {data} = await this.command('Page.captureScreenshot', {format: 'png'});
    return Buffer.from(data, 'base64');
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), new Promise((resolve) => setTimeout(resolve, 5000))]);
    } catch {
      // It may be gone already.
    }
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGKILL');
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
    }
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch {
      // The whole group has ended already.
    }
    for (const stream of this.child.stdio) stream?.destroy();
    // Its helper processes may still be writing the profile for a moment.
    rmSync(this.profile, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
  }
}
