import { describe, expect, it } from 'vitest';
import { captureTime, refusedUploadMessage, videoMimeType } from './rules';

describe('videoMimeType', () => {
  it.each([
    ['pull.mp4', 'video/mp4'],
    ['PULL.MP4', 'video/mp4'],
    ['a.mov', 'video/quicktime'],
    ['a.webm', 'video/webm'],
    ['a.mkv', 'video/x-matroska'],
    ['a.avi', 'video/x-matroska'],
    ['recording', 'video/x-matroska'],
    ['a.mp4.mkv', 'video/x-matroska']
  ])('%s is %s', (name, type) => expect(videoMimeType(name)).toBe(type));
});

describe('the message of a refused transfer', () => {
  it.each([
    [413, 'Payload Too Large', '{"message":"File too large"}', 'File too large'],
    [413, '', '', 'Upload failed with status 413'],
    [413, 'Payload Too Large', '', 'Payload Too Large'],
    [500, 'Internal Server Error', '{"message":"   "}', 'Internal Server Error'],
    [500, '', '{"error":"x"}', 'Upload failed with status 500'],
    [502, 'Bad Gateway', '  proxy down \n', 'proxy down'],
    [502, 'Bad Gateway', '   ', 'Bad Gateway'],
    [400, '', 'null', 'Upload failed with status 400'],
    [400, '', '"just text"', 'Upload failed with status 400']
  ])('%i %j %j gives %j', (status, text, body, message) => expect(refusedUploadMessage(status, text, body)).toBe(message));
});

describe('the capture time', () => {
  const sidecar = { started_at_iso: '2026-01-05T19:00:00+00:00', segment_count: 1 };
  it.each([
    [
      'the fight start from the sidecar',
      { ...sidecar, combat_started_at_utc: '2026-01-05T19:04:00.000Z' },
      1767640000000,
      '2026-01-05T19:04:00.000Z'
    ],
    ['the stop time without a fight start', sidecar, Date.UTC(2026, 0, 5, 19, 5, 0, 250), '2026-01-05T19:05:00.250Z'],
    ['the stop time without a sidecar', null, Date.UTC(2026, 0, 5, 19, 5), '2026-01-05T19:05:00.000Z'],
    ['nothing for a stop time of 0', null, 0, null],
    ['nothing without either', null, null, null]
  ])('%s', (_, meta, stopped, expected) => expect(captureTime(meta, stopped)).toBe(expected));
});
