#!/usr/bin/env node
// Upload benchmark (a script, not a test): files of the given sizes uploaded from the real window
// to the stand-in service on 127.0.0.1, against curl posting the same file to the same route, with
// the peak memory of the core and the web view's processes above their idle level.
//
//   node bench/upload-bench.mjs BUILD_DIR/tarvio-ui-window [--mib 100,1024,2048] [--page]
//
// The window build must point at TARVIO_WINDOW_TEST_PORT (the stand-in service's port here).
// "host" is the interface's path: the host streams the file from disk. --page also measures the
// page holding the bytes itself (read_recording_file, then one XMLHttpRequest), for comparison.
import { execFile, spawn } from 'node:child_process';
import { closeSync, openSync, readdirSync, readFileSync, writeSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { promisify } from 'node:util';
import { startService } from '../tests/service/server.mjs';
import { appEnv, startX } from '../tests/window/run.mjs';

const run = promisify(execFile);
const binary = process.argv[2];
const args = process.argv.slice(3);
const flag = (name) => args.indexOf(name);
const sizesMib = (flag('--mib') >= 0 ? args[flag('--mib') + 1] : '100,1024,2048').split(',').map(Number);
const withPage = flag('--page') >= 0;
const port = Number(process.env.TARVIO_WINDOW_TEST_PORT ?? 47826);
const MIB = 1024 * 1024;

if (!binary) {
  console.error('usage: node bench/upload-bench.mjs BUILD_DIR/tarvio-ui-window [--mib 100,1024] [--page]');
  process.exit(2);
}

function writeFileOfSize(path, bytes) {
  const block = randomBytes(MIB);
  const fd = openSync(path, 'w');
  for (let left = bytes; left > 0; left -= MIB) writeSync(fd, block, 0, Math.min(MIB, left));
  closeSync(fd);
}

// Resident memory of the app and the web view's processes, sampled every 25 ms.
function sampleMemory(rootPid) {
  const samples = [];
  const kindOf = (name) => (name.includes('WebKitWebProcess') ? 'web' : name.includes('WebKitNetworkProc') ? 'network' : null);
  const rss = (pid) => {
    try {
      return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
    } catch {
      return 0;
    }
  };
  const timer = setInterval(() => {
    const at = { time: Date.now(), core: rss(rootPid), web: 0, network: 0 };
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (ppid !== rootPid) continue;
        const kind = kindOf(readFileSync(`/proc/${entry}/cmdline`, 'utf8'));
        if (kind) at[kind] += rss(entry);
      } catch {
        // gone meanwhile
      }
    }
    samples.push(at);
  }, 25);
  return { samples, stop: () => clearInterval(timer) };
}

function above(samples, start, end, kind) {
  const idle = Math.max(0, ...samples.filter((s) => s.time >= start - 1000 && s.time < start).map((s) => s[kind]));
  const peak = Math.max(0, ...samples.filter((s) => s.time >= start && s.time <= end + 200).map((s) => s[kind]));
  return Math.max(0, peak - idle);
}

const pageScript = (mode, ticketUrl, token, filePath) => `
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await sleep(2500);
const start = Date.now();
let answer;
if (${JSON.stringify(mode)} === 'host') {
  let events = 0;
  const release = await window.__TARVIO__.listen('upload-progress', () => events++);
  answer = await window.__TARVIO__.invoke('plugin:upload|send', {
    uploadId: 1, url: ${JSON.stringify(ticketUrl)}, filePath: ${JSON.stringify(filePath)}, fileName: 'bench.mkv',
    mimeType: 'video/x-matroska', authorization: ${JSON.stringify(`Bearer ${token}`)}, source: 'recording'
  });
  release();
  answer.events = events;
} else {
  const bytes = await window.__TARVIO__.invoke('read_recording_file', { filePath: ${JSON.stringify(filePath)} });
  answer = await new Promise((resolve) => {
    const form = new FormData();
    form.append('file', new File([bytes], 'bench.mkv', { type: 'video/x-matroska' }));
    const xhr = new XMLHttpRequest();
    xhr.open('POST', ${JSON.stringify(ticketUrl)});
    xhr.setRequestHeader('Authorization', ${JSON.stringify(`Bearer ${token}`)});
    xhr.onload = () => resolve({ status: xhr.status, body: xhr.responseText });
    xhr.onerror = () => resolve({ status: 0, body: 'network failure' });
    xhr.send(form);
  });
}
const end = Date.now();
return { start, end, status: answer.status, body: String(answer.body).slice(0, 200), events: answer.events ?? null };`;

async function main() {
  const service = await startService({ port });
  const x = await startX();
  const home = await mkdtemp(join(tmpdir(), 'tarvio-upload-bench-'));
  const folder = join(home, 'Videos', 'tarvio', 'saved', 'bench');
  await mkdir(folder, { recursive: true });
  const env = appEnv(home, x.display);
  const json = async (method, path, body, token) => {
    const response = await fetch(service.url + path, {
      method,
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body ? JSON.stringify(body) : undefined
    });
    return response.json();
  };
  const { tokens } = await json('POST', '/api/auth/login', { email: 'mira@example.com', password: 'correct-horse-9' });
  const initiate = async (size) =>
    json('POST', '/api/sessions/s-1/videos/initiate', { member_user_id: 'u-1', filename: 'bench.mkv', file_size: size }, tokens.token);

  const rows = [];
  try {
    for (const mib of sizesMib) {
      const bytes = mib * MIB;
      const file = join(folder, `bench-${mib}.mkv`);
      writeFileOfSize(file, bytes);

      const curlTicket = await initiate(bytes);
      const t0 = process.hrtime.bigint();
      const curl = await run('curl', [
        '-s',
        '-o',
        '/dev/null',
        '-w',
        '%{http_code}',
        '-H',
        `Authorization: Bearer ${tokens.token}`,
        '-F',
        `file=@${file};type=video/x-matroska`,
        service.url + curlTicket.upload_url
      ]);
      const curlSeconds = Number(process.hrtime.bigint() - t0) / 1e9;

      for (const mode of withPage ? ['host', 'page'] : ['host']) {
        const ticket = await initiate(bytes);
        const script = join(home, `${mode}-${mib}.js`);
        await writeFile(script, pageScript(mode, service.url + ticket.upload_url, tokens.token, file));
        const child = spawn(binary, [], {
          env: { ...env, TARVIO_TEST_SCRIPT_FILE: script, TARVIO_TEST_QUIT_AFTER_SCRIPT: '1' },
          stdio: ['ignore', 'pipe', 'pipe']
        });
        const memory = sampleMemory(child.pid);
        let out = '';
        child.stdout.on('data', (d) => (out += d));
        child.stderr.on('data', () => undefined);
        const killer = setTimeout(() => child.kill('SIGKILL'), 900000);
        await new Promise((resolve) => child.on('exit', resolve));
        clearTimeout(killer);
        memory.stop();
        const line = out.split('\n').find((l) => l.startsWith('TEST-RESULT ') || l.startsWith('TEST-ERROR '));
        const result = line?.startsWith('TEST-RESULT ') ? JSON.parse(line.slice(12)) : null;
        const received = service.uploads.state.videos.get(ticket.video_id)?.received?.length ?? 0;
        const seconds = result ? (result.end - result.start) / 1000 : NaN;
        rows.push({
          file_mib: mib,
          path: mode,
          outcome:
            result && result.status === 200 && received === bytes ? 'uploaded' : `FAILED ${line ?? `exit without result`}`.slice(0, 160),
          seconds: +seconds.toFixed(2),
          curl_seconds: +curlSeconds.toFixed(2),
          curl_status: curl.stdout,
          x_curl: +(seconds / curlSeconds).toFixed(2),
          core_mib: result ? +(above(memory.samples, result.start, result.end, 'core') / MIB).toFixed(1) : NaN,
          web_mib: result ? +(above(memory.samples, result.start, result.end, 'web') / MIB).toFixed(1) : NaN,
          network_mib: result ? +(above(memory.samples, result.start, result.end, 'network') / MIB).toFixed(1) : NaN,
          progress_events: result?.events ?? null
        });
        console.log(JSON.stringify(rows.at(-1)));
      }
      await rm(file, { force: true });
    }
  } finally {
    x.stop();
    await service.close();
    await rm(home, { recursive: true, force: true });
  }
  console.table(rows);
  console.log('goals: time at most 2 x curl; core + web memory above idle at most 1.5 x the file; a 2 GiB file uploads');
}

main().catch((error) => {
  console.error(error?.stack ?? error);
  process.exit(1);
});
