// The page's side of the command contract: its types are what the contract makes, the checker
// finds what a wrong answer gets wrong, and every fake answers within the contract.
import { afterEach, describe, expect, it } from 'vitest';
import { checkAnswer, examplesOf, validate } from '../../scripts/contract.mjs';
import { renderTypes, writtenTypes } from '../../scripts/contract-types.mjs';
import { contract } from '../fake-answers.mjs';
import { FakeCore } from '../e2e/fake-core.mjs';
import { installFakeHost, removeFakeHost } from './fake-host';
import { installFakeRecorder, removeFakeRecorder } from './fake-recorder';

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
const hostInvoke = () => (globalThis as unknown as { window: { __TARVIO__: { invoke: Invoke } } }).window.__TARVIO__.invoke;

function expectFits(command: string, value: unknown) {
  expect(checkAnswer(contract, command, value), `${command} answered ${JSON.stringify(value)}`).toEqual([]);
}

describe('the contract types', () => {
  // Laying the file out with prettier takes seconds on a loaded machine.
  it('are what the contract makes', { timeout: 60_000 }, async () => {
    expect(writtenTypes()).toBe(await renderTypes(contract));
  });

  it('describe every command of the core and its examples fit', () => {
    expect(Object.keys(contract.commands)).toHaveLength(31);
    for (const [name, definition] of Object.entries(contract.definitions) as [string, { examples?: unknown[] }][]) {
      for (const example of definition.examples ?? []) expect(validate(contract, { $ref: `#/definitions/${name}` }, example)).toEqual([]);
    }
  });
});

describe('the checker', () => {
  const idle = () => examplesOf(contract, 'RecordingStatus')[0];
  it.each([
    ['a missing field', () => ({ ...idle(), exit_reason: undefined }), 'missing field "exit_reason"'],
    ['a field the contract does not name', () => ({ ...idle(), paused: false }), 'field "paused" is not in the contract'],
    ['a wrong type', () => ({ ...idle(), segment_count: '1' }), '$.segment_count: expected integer, got string'],
    ['a fraction where a whole number belongs', () => ({ ...idle(), segment_count: 1.5 }), 'expected integer, got number'],
    ['a value outside an enum', () => ({ ...examplesOf(contract, 'ActStatus')[0], active_source: 'pipe' }), 'is not one of']
  ])('finds %s', (_name, make, fault) => {
    const value = JSON.parse(JSON.stringify(make()));
    const schema = { $ref: `#/definitions/${'active_source' in value ? 'ActStatus' : 'RecordingStatus'}` };
    expect(validate(contract, schema, value).join('\n')).toContain(fault);
  });

  it('takes null only where the contract allows it', () => {
    expect(checkAnswer(contract, 'get_recording_meta', null)).toEqual([]);
    expect(checkAnswer(contract, 'get_settings', null).join()).toContain('expected object, got null');
  });
});

describe('the fakes answer within the contract', () => {
  afterEach(() => {
    removeFakeRecorder();
    removeFakeHost();
  });

  it('the unit recorder, through a buffer, a save and a stop', async () => {
    installFakeRecorder();
    const invoke = hostInvoke();
    expectFits('get_recording_status', await invoke('get_recording_status'));
    expectFits('start_recording', await invoke('start_recording', { config: { buffer_mode: true }, autoStarted: true }));
    expectFits('get_recording_status', await invoke('get_recording_status'));
    expectFits('save_buffer', await invoke('save_buffer', { seconds: 30, label: 'pull' }));
    expectFits('stop_recording', await invoke('stop_recording'));
  });

  it('the unit host, through a sign-in and a sign-out', async () => {
    installFakeHost({ token: 'at-1' });
    const invoke = hostInvoke();
    expectFits('get_stored_tokens', await invoke('get_stored_tokens'));
    expectFits('store_tokens', await invoke('store_tokens', { token: 'at-2', refreshToken: 'rt-2' }));
    expectFits('get_stored_tokens', await invoke('get_stored_tokens'));
    expectFits('clear_token', await invoke('clear_token'));
    expectFits('get_stored_tokens', await invoke('get_stored_tokens'));
  });

  it('the browser suite core, for each command it answers', async () => {
    const core = Object.assign(new FakeCore({ token: 'at-1', refresh_token: null }), {
      files: { '/v/a.mkv': { size_bytes: 10 } },
      texts: { '/v/Network_1.log': 'line\n' }
    });
    core.recorder = true;
    const calls: [string, Record<string, unknown>][] = [
      ['get_stored_tokens', {}],
      ['store_tokens', { token: 'at-2', refreshToken: 'rt-2' }],
      ['clear_token', {}],
      ['get_recording_status', {}],
      ['start_recording', {}],
      ['stop_recording', {}],
      ['get_recent_recordings', {}],
      ['get_act_status', {}],
      ['is_game_process_running', { hint: 'ffxiv' }],
      ['set_active_game', { game: 'ffxiv' }],
      ['get_file_metadata', { filePath: '/v/a.mkv' }],
      ['read_text_file', { filePath: '/v/Network_1.log' }],
      ['plugin:log_stream|open', { filePath: '/v/Network_1.log' }],
      ['plugin:log_stream|read', { streamId: 1 }],
      ['plugin:log_stream|close', { streamId: 1 }],
      ['plugin:dialog|open', {}],
      ['plugin:window|is_maximized', { label: 'main' }],
      ['plugin:window|toggle_maximize', { label: 'main' }]
    ];
    for (const [cmd, args] of calls) expectFits(cmd, await core.invoke(cmd, args));
  });
});
