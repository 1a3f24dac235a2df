import { describe, expect, it } from 'vitest';
import type { ActStatus, GameProcessStatus } from '../core/types';
import type { GameDefinition } from '../api/types';
import {
  adapterDescription,
  adapterReadout,
  autoRecordShown,
  contentMode,
  gameReadout,
  isDirty,
  sectionHeading,
  statusTone,
  watcherReadout,
  watcherTone
} from './rules';

const act = (over: Partial<ActStatus>): ActStatus =>
  ({
    active: false,
    using_default: false,
    dir: null,
    source_pref: 'auto',
    active_source: 'none',
    ws_url: 'ws://127.0.0.1:10501/ws',
    ws_connected: false,
    game_pref: 'auto',
    active_game: 'ffxiv',
    pending_games: null,
    ...over
  }) as ActStatus; // without log_file unless a case gives it: the readouts tell its absence from null

describe('the dirty rule', () => {
  it.each([
    ['no copies yet', null, null, false],
    ['identical values', { a: 1, b: 'x' }, { a: 1, b: 'x' }, false],
    ['a changed number', { a: 1 }, { a: 2 }, true],
    ['a number stored as text', { a: 60 }, { a: '60' }, true],
    ['a switch turned off', { on: true }, { on: false }, true],
    ['a key the working copy lacks', { a: 1 }, {}, true],
    ['a key only the working copy has', { a: 1 }, { a: 1, extra: 2 }, false]
  ])('%s', (_name, saved, working, dirty) => expect(isDirty(saved, working)).toBe(dirty));
});

describe('readouts', () => {
  const process = (over: Partial<GameProcessStatus>): GameProcessStatus => ({
    running: false,
    pid: null,
    configured: true,
    process_path: '/g',
    ...over
  });
  it.each([
    [null, 'Checking…', 'idle'],
    [process({ configured: false }), 'No path configured', 'idle'],
    [process({ running: true, pid: 4242 }), 'Attached · pid 4242', 'healthy'],
    [process({}), 'Game is not running', 'idle']
  ])('game %j', (status, text, tone) => {
    expect(gameReadout(status)).toBe(text);
    expect(statusTone(!!status, !!status?.running)).toBe(tone);
  });

  it.each([
    [null, 'Checking…', 'idle'],
    [act({ active_source: 'websocket', ws_connected: true, active: true }), 'Connected · ws://127.0.0.1:10501/ws', 'healthy'],
    [act({ active_source: 'file', active: true, dir: '/logs' }), 'Tailing · /logs', 'healthy'],
    [act({ active_source: 'file', active: true, dir: '/logs', using_default: true }), 'Tailing · /logs (auto-detected)', 'healthy'],
    [act({ source_pref: 'websocket', ws_url: 'ws://10.0.0.2:1/ws' }), 'Waiting for IINACT / OverlayPlugin at ws://10.0.0.2:1/ws', 'idle'],
    [act({ source_pref: 'file' }), 'No Network_*.log found — set the directory above', 'idle'],
    [act({ active_source: 'file', active: false }), 'Waiting — no websocket and no log file yet', 'idle'],
    // The core names the file it tails: that file, also while the automatic source tries the websocket again.
    [
      act({ active_source: 'file', active: true, dir: '/logs', log_file: '/logs/Network_30000_20261216.log' }),
      'Tailing · /logs/Network_30000_20261216.log',
      'healthy'
    ],
    [
      act({ active_source: 'websocket', active: false, dir: '/logs', using_default: true, log_file: '/logs/Network_1.log' }),
      'Tailing · /logs/Network_1.log (auto-detected)',
      'healthy'
    ],
    [act({ active_source: 'file', active: true, dir: '/logs', log_file: null }), 'Waiting for a Network_*.log in /logs', 'idle'],
    [
      act({ active_source: 'none', source_pref: 'file', active_game: null, log_file: null }),
      'Waiting for the game — the log is read while it runs',
      'idle'
    ],
    [act({ active_game: null, pending_games: 'ffxiv,cs2' }), 'Waiting — no websocket and no log file yet', 'idle']
  ])('watcher %j', (status, text, tone) => {
    expect(watcherReadout(status)).toBe(text);
    expect(watcherTone(status)).toBe(tone);
  });

  it('section headings count from 01', () => {
    expect([0, 6, 9, 10].map((i) => sectionHeading(i, 'Output'))).toEqual(['01 · Output', '07 · Output', '10 · Output', '11 · Output']);
  });

  it.each([
    [{ autoRecordOnFfxiv: true, bufferMode: true }, true],
    [{ autoRecordOnFfxiv: true, bufferMode: false }, false],
    [{ autoRecordOnFfxiv: false, bufferMode: true }, false]
  ])('auto-record shows %j as %s', (values, shown) => expect(autoRecordShown(values)).toBe(shown));

  it('the content tab reads the game', () => {
    const ffxiv = {
      key: 'ffxiv',
      display_name: 'FFXIV',
      group_label: 'Static',
      default_process_hint: null,
      capabilities: { has_content_catalog: true }
    } as GameDefinition;
    const cs2 = {
      key: 'cs2',
      display_name: 'CS2',
      group_label: 'Team',
      default_process_hint: null,
      vocabulary: { segment: 'round' }
    } as GameDefinition;
    expect([contentMode(ffxiv), contentMode(cs2), contentMode(null)]).toEqual(['classifier', 'adapter', 'adapter']);
    expect([adapterReadout(cs2), adapterReadout(null)]).toEqual(['cs2 adapter · classifier not provided', 'unknown']);
    expect(adapterDescription(cs2)).toContain('records every round the adapter reports');
    expect(adapterDescription(null)).toContain('records every segment the adapter reports');
  });
});
