// The stand-in service's video and live-import routes: initiate, the multipart transfer (kept on
// disk, so large files do not fill the test's memory), complete, status, fail, and the live stream.
import { createReadStream, createWriteStream } from 'node:fs';
import { mkdtemp, open, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PassThrough, Transform } from 'node:stream';
import { pipeline } from 'node:stream/promises';

const TRANSFER = /^\/api\/sessions\/([^/]+)\/videos\/([^/]+)\/upload$/;

export async function createUploadRoutes({ sessions, errorBody, onReady }) {
  const folder = await mkdtemp(join(tmpdir(), 'tarvio-service-uploads-'));
  const state = {
    /** @type {Map<string, any>} video id -> the video as the service holds it */
    videos: new Map(),
    /** fail reports, in order */
    failReports: [],
    /** live imports by id, each with its streamed fights */
    imports: new Map(),
    /** Tell one step to fail once: { step: 'initiate' | 'transfer' | 'complete', status, message } */
    failNext: null,
    /** Take transfers in at most this many bytes per second (so a test sees the progress), or null */
    throttle: null,
    /** Stop reading the next transfer after this many bytes and hold it open until the sender gives up, or null */
    stallAfter: null,
    /** Each stalled transfer: the bytes it took and how long the sender held on after the last of them (once it let go) */
    stalls: []
  };
  let serial = 0;

  const takeFailure = (step) => {
    if (state.failNext?.step !== step) return null;
    const { status, message } = state.failNext;
    state.failNext = null;
    return [status, errorBody(status, 'failed', message)];
  };
  const known = (id) => sessions.some((s) => s.id === id);
  const videoOf = (sessionId, videoId) => {
    const video = state.videos.get(videoId);
    return video && video.session_id === sessionId ? video : null;
  };

  function route(method, path, body, user) {
    let m;
    if (method === 'POST' && (m = path.match(/^\/api\/sessions\/([^/]+)\/videos\/initiate$/))) {
      const sessionId = decodeURIComponent(m[1]);
      if (!known(sessionId)) return [404, errorBody(404, 'not_found', 'Session not found')];
      const failed = takeFailure('initiate');
      if (failed) return failed;
      serial += 1;
      const id = `uv-${serial}`;
      state.videos.set(id, {
        id,
        session_id: sessionId,
        uploader_id: user.id,
        initiate: body,
        state: 'uploading',
        error_message: null,
        received: null,
        authorization: null
      });
      return [201, { video_id: id, upload_url: `/api/sessions/${encodeURIComponent(sessionId)}/videos/${id}/upload` }];
    }
    if ((m = path.match(/^\/api\/sessions\/([^/]+)\/videos\/([^/]+)\/(complete|status|fail)$/))) {
      const video = videoOf(decodeURIComponent(m[1]), decodeURIComponent(m[2]));
      if (!video) return [404, errorBody(404, 'not_found', 'Video not found')];
      const action = m[3];
      if (method === 'GET' && action === 'status') return [200, { state: video.state, error_message: video.error_message }];
      if (method === 'POST' && action === 'complete') {
        const failed = takeFailure('complete');
        if (failed) return failed;
        if (!video.received) return [409, errorBody(409, 'not_uploaded', 'No file was received for this video')];
        video.state = 'ready';
        onReady?.(videoRecord(video, user));
        return [200, { id: video.id, state: video.state }];
      }
      if (method === 'POST' && action === 'fail') {
        state.failReports.push({ video_id: video.id, error_message: body?.error_message ?? null });
        video.state = 'failed';
        video.error_message = body?.error_message ?? null;
        return [200, { id: video.id, state: video.state }];
      }
    }
    if (method === 'POST' && (m = path.match(/^\/api\/sessions\/([^/]+)\/act-imports\/initiate$/))) {
      const sessionId = decodeURIComponent(m[1]);
      if (!known(sessionId)) return [404, errorBody(404, 'not_found', 'Session not found')];
      const existing = [...state.imports.values()].find((i) => i.session_id === sessionId && i.source_hash === body?.source_hash);
      const entry = existing ?? {
        id: `imp-${state.imports.size + 1}`,
        session_id: sessionId,
        filename: body?.filename,
        source_type: body?.source_type,
        source_hash: body?.source_hash,
        created_at: new Date().toISOString(),
        fights: []
      };
      state.imports.set(entry.id, entry);
      const record = { id: entry.id, filename: entry.filename, created_at: entry.created_at, fight_count: entry.fights.length };
      return [
        existing ? 200 : 201,
        {
          import: record,
          already_imported: Boolean(existing),
          existing_fight_count: entry.fights.length,
          existing_import_by: existing ? user.id : null
        }
      ];
    }
    if (method === 'POST' && (m = path.match(/^\/api\/sessions\/([^/]+)\/act-imports\/([^/]+)\/stream$/))) {
      const entry = state.imports.get(decodeURIComponent(m[2]));
      if (!entry || entry.session_id !== decodeURIComponent(m[1])) return [404, errorBody(404, 'not_found', 'Import not found')];
      if (!Array.isArray(body?.fights)) return [400, errorBody(400, 'validation', 'fights must be a list')];
      entry.fights.push(...body.fights);
      return [200, { appended: body.fights.length, fight_count: entry.fights.length }];
    }
    return null;
  }

  const isTransfer = (method, path) => method === 'POST' && TRANSFER.test(path);

  /** Receives the multipart body to disk, then checks it holds one part named "file". */
  async function receive(req, path, user) {
    const [, sessionId, videoId] = path.match(TRANSFER);
    const video = videoOf(decodeURIComponent(sessionId), decodeURIComponent(videoId));
    const stored = join(folder, `${videoId}.multipart`);
    if (state.stallAfter !== null) {
      const limit = state.stallAfter;
      state.stallAfter = null;
      return stall(req, limit);
    }
    await pipeline(req, state.throttle ? metered(state.throttle) : new PassThrough(), createWriteStream(stored));
    if (!user) return [401, errorBody(401, 'unauthorized', 'Invalid or expired token')];
    if (!video) return [404, errorBody(404, 'not_found', 'Video not found')];
    const failed = takeFailure('transfer');
    if (failed) return failed;
    const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(req.headers['content-type'] ?? '');
    const part = boundary ? await locatePart(stored, boundary[1] ?? boundary[2]) : null;
    if (!part) return [400, errorBody(400, 'bad_multipart', 'Expected one multipart part named "file"')];
    video.received = { ...part, stored, contentType: req.headers['content-type'] };
    video.authorization = req.headers.authorization ?? null;
    video.transferHeaders = Object.keys(req.headers);
    return [200, { id: video.id, received_bytes: part.length }];
  }

  const held = new Set();
  /** Ends the stalled transfers still held open. */
  state.releaseStalls = () => {
    for (const release of held) release();
    held.clear();
  };

  /** Takes the first bytes of a transfer, then reads nothing more until the sender closes the connection. */
  function stall(req, limit) {
    return new Promise((resolve) => {
      const entry = { taken: 0, heldMs: null };
      state.stalls.push(entry);
      let lastByte = Date.now();
      req.on('data', (chunk) => {
        entry.taken += chunk.length;
        lastByte = Date.now();
        if (entry.taken >= limit) req.pause();
      });
      const closed = () => {
        entry.heldMs ??= Date.now() - lastByte;
        resolve([500, errorBody(500, 'stalled', 'The transfer stalled')]);
      };
      req.on('close', closed);
      req.socket.on('close', closed);
      // A paused connection may never see the sender close it: the test lets it go.
      const release = () => (req.destroy(), closed());
      held.add(release);
      setTimeout(release, 180000).unref();
    });
  }

  /** Copies a received file out of its multipart body; answers the copy's path. */
  async function fileOf(videoId, target) {
    const { stored, offset, length } = state.videos.get(videoId).received;
    if (length === 0) await (await open(target, 'w')).close();
    else await pipeline(createReadStream(stored, { start: offset, end: offset + length - 1 }), createWriteStream(target));
    return target;
  }

  return { state, route, isTransfer, receive, fileOf, close: () => rm(folder, { recursive: true, force: true }) };
}

// Passes bytes on no faster than the given rate.
function metered(bytesPerSecond) {
  const started = Date.now();
  let passed = 0;
  return new Transform({
    transform(chunk, _encoding, done) {
      passed += chunk.length;
      const due = started + (passed / bytesPerSecond) * 1000;
      setTimeout(() => done(null, chunk), Math.max(0, due - Date.now()));
    }
  });
}

const videoRecord = (video, user) => ({
  id: video.id,
  session_id: video.session_id,
  uploader_id: video.initiate?.member_user_id ?? user.id,
  player_name: user.username,
  s3_key: `videos/${video.session_id}/${video.received.filename}`,
  duration_ms: null,
  state: 'ready',
  sync_offset_ms: null,
  fight_id: video.initiate?.fight_id ?? null,
  captured_at: video.initiate?.captured_at ?? null
});

async function locatePart(stored, boundary) {
  const handle = await open(stored, 'r');
  try {
    const { size } = await handle.stat();
    const head = Buffer.alloc(Math.min(size, 65536));
    await handle.read(head, 0, head.length, 0);
    const headEnd = head.indexOf('\r\n\r\n');
    if (headEnd < 0) return null;
    const headers = head.subarray(0, headEnd).toString('utf8');
    if (!headers.startsWith(`--${boundary}\r\n`) || !/name="file"/.test(headers)) return null;
    const closing = Buffer.from(`\r\n--${boundary}--\r\n`);
    const tail = Buffer.alloc(closing.length);
    await handle.read(tail, 0, tail.length, size - closing.length);
    if (!tail.equals(closing)) return null;
    const filename = /filename="([^"]*)"/.exec(headers)?.[1] ?? null;
    const type = /\r\nContent-Type: ([^\r\n]+)/i.exec(headers)?.[1] ?? null;
    const offset = headEnd + 4;
    return { filename, type, offset, length: size - closing.length - offset };
  } finally {
    await handle.close();
  }
}
