// How a group and its game are named in the switcher, the dialog and the dashboard head.
import type { GameDefinition, GroupView } from '../api/types';
import { rosterNouns } from '../text/vocabulary';

type GameNames = Pick<GameDefinition, 'key' | 'display_name'> & { group_label?: string | null };

/** "FFXIV" for a short lower-case key, else the game's display name, else empty. */
export function shortGameName(game: GameNames | null | undefined): string {
  if (!game) return '';
  if (/^[a-z0-9]{1,5}$/.test(game.key ?? '')) return game.key.toUpperCase();
  return game.display_name || '';
}

/** First character of the trimmed name in upper case, "?" for an empty name. */
export function groupInitial(name: string | null | undefined): string {
  const first = Array.from((name ?? '').trim())[0];
  return first ? first.toUpperCase() : '?';
}

/** The game's word for a group ("Static"), or "Roster". */
export function groupLabel(game: { group_label?: string | null } | null | undefined): string {
  return game?.group_label || rosterNouns.Singular;
}

/** "Static · FFXIV", or the label alone without a short game name. */
export function groupKindLine(group: Pick<GroupView, 'game'>): string {
  const short = shortGameName(group.game);
  const label = groupLabel(group.game);
  return short ? `${label} · ${short}` : label;
}

export function roleLabel(role: string | null | undefined): string {
  if (role === 'owner') return 'Owner';
  if (role === 'manager') return 'Manager';
  return 'Member';
}
