import { describe, expect, it } from 'vitest';
import type { CommentRecord, GroupMember } from '../../api/types';
import { byTime, commentAuthor, mayDelete, newComment } from './comments';

const members = [
  { user_id: 'u-1', character_name: ' Mira ', username: 'mira' },
  { user_id: 'u-2', character_name: null, username: 'bo' }
] as GroupMember[];
const me = { id: 'u-9', username: 'self' };

describe('comments', () => {
  it.each([
    ['u-1', { name: 'Mira', color: '#888' }],
    ['u-2', { name: 'bo', color: '#777' }],
    ['u-9', { name: 'self', color: '#777' }], // one's own comment after leaving the roster
    ['u-7', { name: 'Anonymous', color: '#777' }]
  ])('author of %s', (user_id, author) => expect(commentAuthor({ user_id }, members, me)).toEqual(author));

  it.each([
    ['  ', 10, null],
    [' nice dodge ', 83.4567, { timestamp_ms: 83457, body: 'nice dodge' }],
    ['x', 0, { timestamp_ms: 0, body: 'x' }]
  ])('new comment %j at %s', (text, playhead, body) => expect(newComment(text, playhead)).toEqual(body));

  it.each([
    ['u-1', 'u-1', false, true],
    ['u-1', 'u-2', false, false],
    ['u-1', 'u-2', true, true],
    ['u-1', null, false, false]
  ])('comment of %s, me %s, manager %s: delete %s', (author, mine, manage, allowed) =>
    expect(mayDelete({ user_id: author }, mine, manage)).toBe(allowed)
  );

  it('sorts by time, keeping equal times in order', () => {
    const list = [
      { id: 'a', timestamp_ms: 50 },
      { id: 'b', timestamp_ms: 10 },
      { id: 'c', timestamp_ms: 50 }
    ] as CommentRecord[];
    expect(byTime(list).map((c) => c.id)).toEqual(['b', 'a', 'c']);
  });
});
