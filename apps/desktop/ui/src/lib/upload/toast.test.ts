import { describe, expect, it } from 'vitest';
import { statusLine } from './toast';

describe('the card status line', () => {
  it.each([
    ['initiating', 'mira', 'Preparing upload · mira'],
    ['uploading', null, 'Uploading in background'],
    ['completing', 'mira', 'Finalizing upload · mira'],
    ['done', 'mira', 'Upload complete · mira'],
    ['error', '', 'Upload failed'],
    ['idle', null, 'Background upload']
  ])('%s with %j reads %j', (status, player, line) => expect(statusLine(status, player)).toBe(line));
});
