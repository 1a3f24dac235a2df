import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ActStatus, AppSettings, GameProcessStatus } from '../core/types';
import { PROCESS_POLL_MS, RecordingTabState, type RecordingTabBridge } from './recording-tab.svelte';

const settings = (over: Partial<AppSettings> = {}): AppSettings => ({
  game_process_path: null,
  act_log_dir: null,
  event_source: null,
  active_game: null,
  act_ws_url: null,
  ...over
});
const process: GameProcessStatus = { running: true, pid: 77, configured: true, process_path: '/games/ffxiv.exe' };
let act = { active: false, source_pref: 'auto', active_source: 'none', ws_url: 'ws://127.0.0.1:10501/ws' } as ActStatus;

// A core that records the calls in order and fails the commands it is told to.
function fakeCore(stored: AppSettings, fail: Record<string, unknown> = {}) {
  const calls: string[] = [];
  let current = stored;
  const answer = <T>(name: string, value: () => T) => {
    calls.push(name);
    return name.split(' ')[0] in fail ? Promise.reject(fail[name.split(' ')[0]]) : Promise.resolve(value());
  };
  const bridge: RecordingTabBridge = {
    getSettings: () => answer('get_settings', () => current),
    getGameProcessStatus: () => answer('get_game_process_status', () => process),
    getActStatus: () => answer('get_act_status', () => act),
    setGameProcessPath: (path) =>
      answer(`set_game_process_path ${JSON.stringify(path)}`, () => (current = { ...current, game_process_path: path?.trim() || null })),
    setActSource: (source) => answer(`set_act_source ${JSON.stringify(source)}`, () => (current = { ...current, event_source: source })),
    setActWsUrl: (url) => answer(`set_act_ws_url ${JSON.stringify(url)}`, () => (current = { ...current, act_ws_url: url || null })),
    setActLogDir: (path) => answer(`set_act_log_dir ${JSON.stringify(path)}`, () => (current = { ...current, act_log_dir: path || null }))
  };
  return { bridge, calls };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('recording tab', () => {
  it('fills the fields from the stored settings, reads both statuses, then polls both every 3 s so the Watcher follows a fight', async () => {
    const core = fakeCore(settings({ game_process_path: '/games/ffxiv.exe', event_source: 'websocket', act_ws_url: 'ws://10.0.0.2:1/ws' }));
    const tab = new RecordingTabState(core.bridge);
    const idle = act;
    await tab.start();
    expect([tab.gamePath, tab.source, tab.wsUrl, tab.logDir]).toEqual(['/games/ffxiv.exe', 'websocket', 'ws://10.0.0.2:1/ws', '']);
    expect(tab.process).toEqual(process);
    expect(core.calls).toEqual(['get_settings', 'get_game_process_status', 'get_act_status']);
    act = { ...idle, active: true, active_source: 'websocket', ws_connected: true };
    await vi.advanceTimersByTimeAsync(PROCESS_POLL_MS * 2);
    expect(core.calls.slice(3)).toEqual(['get_game_process_status', 'get_act_status', 'get_game_process_status', 'get_act_status']);
    expect(tab.act).toMatchObject({ active: true, ws_connected: true });
    tab.stop();
    await vi.advanceTimersByTimeAsync(PROCESS_POLL_MS * 3);
    expect(core.calls).toHaveLength(7);
    act = idle;
  });

  it('leaves no poll running when the tab goes away before the first answers', async () => {
    const core = fakeCore(settings());
    const tab = new RecordingTabState(core.bridge);
    const starting = tab.start();
    tab.stop();
    await starting;
    await vi.advanceTimersByTimeAsync(PROCESS_POLL_MS * 3);
    expect(core.calls.filter((c) => c === 'get_game_process_status')).toHaveLength(1);
    expect(tab.process).toBeNull();
  });

  it('read failures only warn and leave the fields and readouts as they were', async () => {
    const core = fakeCore(settings(), { get_settings: 'broken', get_game_process_status: 'broken', get_act_status: 'broken' });
    const tab = new RecordingTabState(core.bridge);
    tab.gamePath = 'typed';
    await tab.start();
    tab.stop();
    expect(tab.gamePath).toBe('typed');
    expect([tab.process, tab.act]).toEqual([null, null]);
    expect(vi.mocked(console.warn).mock.calls.map((c) => c[0])).toEqual([
      'getSettings failed',
      'getGameProcessStatus failed',
      'getActStatus failed'
    ]);
  });

  it('saves the game path as typed, keeps the answer and asks the process again; Clear saves an empty path', async () => {
    const core = fakeCore(settings());
    const tab = new RecordingTabState(core.bridge);
    await tab.start();
    tab.stop();
    expect(tab.hasStoredGamePath).toBe(false);
    tab.gamePath = '  /games/ffxiv.exe ';
    await tab.saveGamePath();
    expect(core.calls.slice(3)).toEqual(['set_game_process_path "  /games/ffxiv.exe "', 'get_game_process_status']);
    expect(tab.hasStoredGamePath).toBe(true);
    await tab.clearGamePath();
    expect(core.calls.slice(5)).toEqual(['set_game_process_path ""', 'get_game_process_status']);
    expect([tab.gamePath, tab.hasStoredGamePath]).toEqual(['', false]);
  });

  it('saves the combat-log section in order, hidden fields included, then asks its status', async () => {
    const core = fakeCore(settings());
    const tab = new RecordingTabState(core.bridge);
    await tab.start();
    tab.stop();
    Object.assign(tab, { source: 'websocket', wsUrl: ' ws://10.0.0.2:1/ws ', logDir: ' /logs ' });
    await tab.saveCombatLog();
    expect(core.calls.slice(3)).toEqual([
      'set_act_source "websocket"',
      'set_act_ws_url "ws://10.0.0.2:1/ws"',
      'set_act_log_dir "/logs"',
      'get_act_status'
    ]);
    expect(tab.settings).toMatchObject({ event_source: 'websocket', act_ws_url: 'ws://10.0.0.2:1/ws', act_log_dir: '/logs' });
    expect(tab.actError).toBeNull();
  });

  it.each([
    ['set_act_source', ['set_act_source "file"'], 'Failed to write settings: No space left on device (os error 28)'],
    ['set_act_ws_url', ['set_act_source "file"', 'set_act_ws_url ""'], 'Failed to write settings: No space left on device (os error 28)'],
    [
      'set_act_log_dir',
      ['set_act_source "file"', 'set_act_ws_url ""', 'set_act_log_dir "/logs"'],
      'Failed to write settings: No space left on device (os error 28)'
    ]
  ])('a failing %s stops the chain and shows its message', async (command, expectedCalls, message) => {
    const failing = fakeCore(settings(), { [command]: message });
    const failingTab = new RecordingTabState(failing.bridge);
    Object.assign(failingTab, { source: 'file', logDir: '/logs' });
    await failingTab.saveCombatLog();
    expect(failing.calls).toEqual(expectedCalls);
    expect(failingTab.actError).toBe(message);
    expect(failingTab.savingAct).toBe(false);
  });

  it('a failed game-path save shows the error message; the next save clears it', async () => {
    const failure = new Error('Could not create config dir: Permission denied (os error 13)');
    const game = fakeCore(settings(), { set_game_process_path: failure });
    const gameTab = new RecordingTabState(game.bridge);
    await gameTab.saveGamePath();
    expect(gameTab.gameError).toBe('Could not create config dir: Permission denied (os error 13)');
    const next = gameTab.saveGamePath();
    expect(gameTab.gameError).toBeNull();
    await next;
  });
});
