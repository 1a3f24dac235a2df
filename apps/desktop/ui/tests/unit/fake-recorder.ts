// A fake desktop host whose recorder commands answer from a small in-memory recorder, with
// hooks to fail a command, hold its answer back, and fire core events.
import type { RecordingStatus } from '../../src/lib/core/types';
import { bufferingRecordingStatus, idleRecordingStatus } from '../fake-answers.mjs';

type Handler = (event: { event: string; payload: unknown }) => void;

export interface FakeRecorder {
  calls: { cmd: string; args: Record<string, unknown> }[];
  status: RecordingStatus;
  /** Commands that reject with this text. */
  fail: Record<string, string>;
  /** Fixed answers that win over the recorder's own. */
  answers: Record<string, unknown>;
  /** Holds a command's next answer until release() is called. */
  hold(cmd: string): { release: () => void };
  emit(event: string, payload: unknown): void;
  /** The capture ends by itself, as the core then reports it. */
  die(reason: string): void;
  savedClips: number;
  commands(name: string): Record<string, unknown>[];
}

/** The core's answer while nothing records, from the command contract. */
export const idleStatus = (): RecordingStatus => idleRecordingStatus();

export function installFakeRecorder(): FakeRecorder {
  const listeners = new Map<string, Set<Handler>>();
  const held = new Map<string, Promise<void>>();
  const fake: FakeRecorder = {
    calls: [],
    status: idleStatus(),
    fail: {},
    answers: {},
    savedClips: 0,
    hold(cmd) {
      let release = () => undefined as void;
      held.set(cmd, new Promise<void>((resolve) => (release = resolve)));
      return { release: () => release() };
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    die(reason) {
      fake.status = {
        ...fake.status,
        recording: false,
        duration_secs: null,
        exit_reason: reason,
        file_path: fake.status.session_dir + '/part_001.mkv'
      };
    },
    commands: (name) => fake.calls.filter((c) => c.cmd === name).map((c) => c.args)
  };

  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    if (cmd in fake.answers) return fake.answers[cmd];
    switch (cmd) {
      case 'start_recording': {
        if (fake.status.recording) throw 'Already recording';
        const buffer = Boolean((args.config as { buffer_mode?: boolean } | null)?.buffer_mode);
        const dir = buffer ? '/videos/tarvio/buffer' : '/videos/tarvio/recording_20261216_120000';
        fake.status = {
          ...bufferingRecordingStatus(),
          file_path: `${dir}/part_000.mkv`,
          session_dir: dir,
          buffer_mode: buffer,
          auto_started: args.autoStarted === true
        };
        return { ...fake.status };
      }
      case 'stop_recording': {
        const wasRecording = fake.status.recording;
        // As the core: a stop ends buffer mode even when nothing records.
        fake.status = { ...fake.status, buffer_mode: false, auto_started: false };
        if (!wasRecording) throw 'Not recording';
        fake.status = { ...fake.status, recording: false, duration_secs: null, file_path: fake.status.session_dir + '/part_002.mkv' };
        return { ...fake.status };
      }
      case 'save_buffer':
        if (!(fake.status.buffer_mode ?? fake.status.recording)) throw 'Buffer mode is not active. Start a buffered recording first.';
        fake.savedClips += 1;
        return `/videos/tarvio/saved/20261216_12000${fake.savedClips}_${args.label ?? 'save'}/20261216_12000${fake.savedClips}_${args.label ?? 'save'}.mkv`;
      case 'get_recording_status':
        return { ...fake.status };
      default:
        return null;
    }
  };

  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    // The answer is taken when the call arrives; a held call only delivers it later.
    const wait = held.get(cmd);
    held.delete(cmd);
    let result: { value?: unknown; error?: unknown };
    try {
      if (fake.fail[cmd]) throw fake.fail[cmd];
      result = { value: answer(cmd, args) };
    } catch (error) {
      result = { error };
    }
    if (wait) await wait;
    if ('error' in result) throw result.error;
    return result.value;
  };
  const listen = async (event: string, handler: Handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(handler);
    return () => listeners.get(event)!.delete(handler);
  };
  (globalThis as unknown as { window: unknown }).window = {
    __TARVIO__: { invoke, listen, convertFileSrc: (p: string) => `media:${p}` }
  };
  return fake;
}

export function removeFakeRecorder() {
  delete (globalThis as unknown as { window?: unknown }).window;
}
