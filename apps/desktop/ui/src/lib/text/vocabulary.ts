import type { GameDefinition, GameVocabulary } from '../api/types';

export function pluralize(noun: string): string {
  if (/(s|x|z|ch|sh)$/.test(noun)) return `${noun}es`;
  if (/[^aeiou]y$/.test(noun)) return `${noun.slice(0, -1)}ies`;
  return `${noun}s`;
}

/** A count with its noun, singular for one: "1 POV", "3 POVs", "0 POVs". */
export function countOf(count: number, noun: string): string {
  return `${count} ${count === 1 ? noun : pluralize(noun)}`;
}

export function capitalize(text: string): string {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : '';
}

export type CompleteVocabulary = Required<{ [K in keyof GameVocabulary]: string }>;

export function gameVocabulary(game: Pick<GameDefinition, 'vocabulary'> | null | undefined): CompleteVocabulary {
  const given = game?.vocabulary ?? {};
  const group = given.group ?? 'group';
  const session = given.session ?? 'session';
  const segment = given.segment ?? 'segment';
  return {
    group,
    group_plural: given.group_plural ?? pluralize(group),
    session,
    session_plural: given.session_plural ?? pluralize(session),
    segment,
    segment_plural: given.segment_plural ?? pluralize(segment),
    roster_unit: given.roster_unit ?? 'player',
    content_noun: given.content_noun ?? 'encounter'
  };
}

export interface CompleteCapabilities {
  has_content_catalog: boolean;
  has_arena: boolean;
  has_positions: boolean;
  has_parse_integration: boolean;
  parse_provider: string | null;
  has_phases: boolean;
  event_sources: string[];
  marker_types: string[];
  segment_statuses: string[];
}

const CAPABILITY_DEFAULTS: CompleteCapabilities = {
  has_content_catalog: false,
  has_arena: false,
  has_positions: false,
  has_parse_integration: false,
  parse_provider: null,
  has_phases: false,
  event_sources: [],
  marker_types: [],
  segment_statuses: []
};

export function gameCapabilities(game: Pick<GameDefinition, 'capabilities'> | null | undefined): CompleteCapabilities {
  const given = (game?.capabilities ?? {}) as Record<string, unknown>;
  const result: Record<string, unknown> = {};
  for (const [key, fallback] of Object.entries(CAPABILITY_DEFAULTS)) {
    const value = given[key];
    result[key] = value === undefined || value === null ? (Array.isArray(fallback) ? [] : fallback) : value;
  }
  return result as unknown as CompleteCapabilities;
}

/** Nouns for a group where no game's vocabulary applies. */
export const rosterNouns = { singular: 'roster', plural: 'rosters', Singular: 'Roster' } as const;
