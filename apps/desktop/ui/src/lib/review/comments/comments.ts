// Who wrote a comment and in which colour, and the comment order.
import type { CommentRecord, GroupMember } from '../../api/types';
import { findMember, memberColor, memberName, NO_JOB_COLOR } from '../format';

export function commentAuthor(
  comment: Pick<CommentRecord, 'user_id'>,
  members: GroupMember[] | null | undefined,
  me: { id: string; username: string } | null | undefined
): { name: string; color: string } {
  const member = findMember(members, comment.user_id);
  if (member) return { name: memberName(member), color: memberColor(member) };
  const name = me && me.id === comment.user_id ? me.username : 'Anonymous';
  return { name, color: NO_JOB_COLOR };
}

export const byTime = (comments: CommentRecord[]) => [...comments].sort((a, b) => a.timestamp_ms - b.timestamp_ms);

/** The body of a new comment at the playhead, or null when there is nothing to post. */
export function newComment(text: string, playhead: number): { timestamp_ms: number; body: string } | null {
  const body = text.trim();
  return body ? { timestamp_ms: Math.round(playhead * 1000), body } : null;
}

export const mayDelete = (comment: Pick<CommentRecord, 'user_id'>, myId: string | null | undefined, canManage: boolean) =>
  canManage || (Boolean(myId) && comment.user_id === myId);
