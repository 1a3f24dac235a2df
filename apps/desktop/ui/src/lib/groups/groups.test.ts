import { describe, expect, it } from 'vitest';
import type { GroupView } from '../api/types';
import { resolveActiveGroup } from './active';
import { putGroup } from './groups.svelte';
import { groupInitial, groupKindLine, shortGameName } from './naming';

const group = (id: string, name = id): GroupView =>
  ({ id, name, game: { key: 'ffxiv', display_name: 'Final Fantasy XIV', group_label: 'Static' } }) as GroupView;
const list = [group('a'), group('b'), group('c')];

describe('resolveActiveGroup', () => {
  it.each([
    ['the requested group wins', list, 'b', 'c', 'b'],
    ['a requested id not in the list falls back to the stored one', list, 'gone', 'c', 'c'],
    ['a stored id when nothing is requested', list, null, 'c', 'c'],
    ['the first group when neither id is in the list', list, 'x', 'y', 'a'],
    ['the first group without any id', list, null, null, 'a'],
    ['an empty list has none', [], 'a', 'a', null]
  ])('%s', (_name, groups, requested, stored, expected) => {
    expect(resolveActiveGroup(groups, requested, stored)?.id ?? null).toBe(expected);
  });
});

describe('putGroup', () => {
  it('puts a new group in front and replaces a known one in place', () => {
    expect(putGroup(list, group('d')).map((g) => g.id)).toEqual(['d', 'a', 'b', 'c']);
    const renamed = putGroup(list, group('b', 'Renamed'));
    expect(renamed.map((g) => `${g.id}:${g.name}`)).toEqual(['a:a', 'b:Renamed', 'c:c']);
  });
});

describe('game and group names', () => {
  it.each([
    ['ffxiv', 'Final Fantasy XIV', 'FFXIV'],
    ['cs2', 'Counter-Strike 2', 'CS2'],
    ['a', 'A game', 'A'],
    ['valorant', 'Valorant', 'Valorant'],
    ['Wow', 'World of Warcraft', 'World of Warcraft'],
    ['lo-l', 'League', 'League'],
    ['lo_l', 'League', 'League'],
    ['', 'Nameless key', 'Nameless key'],
    ['toolong', '', '']
  ])('short name of key %j / %j is %j', (key, display_name, expected) => {
    expect(shortGameName({ key, display_name })).toBe(expected);
  });

  it.each([
    ['midnight', 'M'],
    ['  velmora ', 'V'],
    ['élan', 'É'],
    ['   ', '?'],
    ['', '?']
  ])('initial of %j is %j', (name, expected) => {
    expect(groupInitial(name)).toBe(expected);
  });

  it.each([
    [{ key: 'ffxiv', display_name: 'FFXIV', group_label: 'Static' }, 'Static · FFXIV'],
    [{ key: 'long-key', display_name: '', group_label: '' }, 'Roster'],
    [{ key: 'cs2', display_name: 'CS2', group_label: 'Team' }, 'Team · CS2']
  ])('kind line %#', (game, expected) => {
    expect(groupKindLine({ game } as GroupView)).toBe(expected);
  });
});
