// The stand-in host's core: answers the commands the shell uses from memory, in the Node process,
// so its token store outlives page reloads like the real one. Its answers are the command contract's
// examples (tests/fake-answers.mjs).
import { answerTokenCommand, freshSettings, idleActStatus, idleRecordingStatus, noTokens, TOKEN_COMMANDS } from '../fake-answers.mjs';

export class FakeCore {
  constructor(tokens = noTokens()) {
    this.tokens = { ...tokens };
    this.calls = [];
    this.maximized = false;
    this.recording = false;
    /** Whether start_recording and stop_recording are answered; without it they are unknown commands. */
    this.recorder = false;
    /** What get_recent_recordings answers. */
    this.recent = [];
  }

  recordingStatus() {
    return {
      ...idleRecordingStatus(),
      recording: this.recording,
      file_path: this.recording ? '/tmp/rec/capture.mkv' : null,
      backend: this.recording ? 'ffmpeg' : null
    };
  }

  invoke(cmd, args = {}) {
    this.calls.push({ cmd, args });
    // `storeTokensGate`, a promise, holds the answer back like a slow keyring write.
    if (cmd === 'store_tokens') return (this.storeTokensGate ?? Promise.resolve()).then(() => answerTokenCommand(this, cmd, args));
    if (TOKEN_COMMANDS.includes(cmd)) return answerTokenCommand(this, cmd, args);
    switch (cmd) {
      case 'get_recording_status':
        return this.recordingStatus();
      case 'start_recording':
      case 'stop_recording':
        if (!this.recorder) throw `Command ${cmd} not found`;
        this.recording = cmd === 'start_recording';
        return this.recordingStatus();
      case 'get_recent_recordings':
        return this.recent;
      case 'get_act_status':
        return { ...idleActStatus(), pending_games: 'cs2' };
      case 'is_game_process_running':
        return false;
      case 'set_active_game':
        return { ...freshSettings(), active_game: args.game };
      case 'get_file_metadata': {
        const file = this.files?.[args.filePath];
        if (!file) throw 'Selected path is not a file.';
        return { file_path: args.filePath, file_name: args.filePath.split('/').pop(), modified_at_epoch_ms: 0, ...file };
      }
      case 'plugin:dialog|open':
        return this.openAnswer ?? null;
      case 'read_text_file':
        if (!(args.filePath in (this.texts ?? {}))) throw 'Path is not allowed.';
        return this.texts[args.filePath];
      // A text of `texts` read in chunks, each answered as the byte values (the binding carries JSON).
      case 'plugin:log_stream|open': {
        if (!(args.filePath in (this.texts ?? {}))) throw 'Path is not allowed.';
        const bytes = Buffer.from(this.texts[args.filePath], 'utf8');
        this.streams ??= new Map();
        this.nextStream = (this.nextStream ?? 0) + 1;
        this.streams.set(this.nextStream, { bytes, at: 0 });
        return { stream_id: this.nextStream, size_bytes: bytes.length };
      }
      case 'plugin:log_stream|read': {
        const stream = this.streams?.get(args.streamId);
        if (!stream) throw 'invalid args for plugin:log_stream|read: `streamId` names no open log file';
        const chunk = stream.bytes.subarray(stream.at, stream.at + 65536);
        stream.at += chunk.length;
        return [...chunk];
      }
      case 'plugin:log_stream|close':
        this.streams?.delete(args.streamId);
        return null;
      case 'plugin:window|is_maximized':
        return this.maximized;
      case 'plugin:window|toggle_maximize':
        this.maximized = !this.maximized;
        return null;
      case 'plugin:window|minimize':
      case 'plugin:window|close':
      case 'plugin:window|start_dragging':
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  commands() {
    return this.calls.map((c) => c.cmd);
  }
}

// Runs in the page before its own scripts: the host's page interface over the binding.
export const HOST_SCRIPT = `
if (window.top === window) {
  const call = window.__tarvioFakeInvoke;
  window.__TARVIO__ = {
    invoke: (cmd, args) => call(cmd, args ?? {}).then((r) => (r.ok ? r.value : Promise.reject(r.error))),
    listen: async () => () => {},
    convertFileSrc: (path) => 'http://127.0.0.1:1/media/' + encodeURIComponent(path)
  };
}
`;
