import { describe, expect, it } from 'vitest';
import { LiveActStreamState, type LiveStreamDeps } from './live-stream';

const START = 1767639840; // 2026-01-05T19:04:00Z
const at = { sessionId: 's-1', userId: 'u-1', localMode: false };

function fakeService(changes: Partial<LiveStreamDeps> = {}) {
  const calls: unknown[][] = [];
  const warnings: string[] = [];
  let imports = 0;
  const deps: LiveStreamDeps = {
    initiate: async (sessionId, body) => {
      calls.push(['initiate', sessionId, body]);
      imports += 1;
      return {
        import: { id: `imp-${imports}`, filename: 'live', created_at: '', fight_count: 0 },
        already_imported: false,
        existing_fight_count: 0,
        existing_import_by: null
      };
    },
    stream: async (sessionId, importId, body) => calls.push(['stream', sessionId, importId, body.fights]),
    warn: (message) => warnings.push(message),
    ...changes
  };
  return { live: new LiveActStreamState(deps), calls, warnings };
}

describe('LiveActStream', () => {
  it('streams a finished segment as one fight, opening the import once per session', async () => {
    const { live, calls } = fakeService();
    live.started({ at_epoch: START, zone_id: '3e8', zone_name: 'The Omega Protocol' });
    await live.ended({ at_epoch: START + 95, zone_id: '3e8', zone_name: 'The Omega Protocol', outcome: 'win', index: 7 }, at);
    live.started({ at_epoch: START + 200, zone_id: null, zone_name: null });
    await live.ended({ at_epoch: START + 230, zone_id: null, zone_name: null, outcome: null, index: null }, at);
    expect(calls).toEqual([
      ['initiate', 's-1', { filename: 'live', source_type: 'stream', source_hash: 'stream:s-1:u-1' }],
      [
        'stream',
        's-1',
        'imp-1',
        [
          {
            title: 'The Omega Protocol',
            started_at: '2026-01-05T19:04:00.000Z',
            ended_at: '2026-01-05T19:05:35.000Z',
            zone_id: '3e8',
            zone_name: 'The Omega Protocol',
            status: 'win',
            pull_index: 7
          }
        ]
      ],
      [
        'stream',
        's-1',
        'imp-1',
        [
          {
            title: 'Segment',
            started_at: '2026-01-05T19:07:20.000Z',
            ended_at: '2026-01-05T19:07:50.000Z',
            zone_id: null,
            zone_name: null,
            status: null,
            pull_index: null
          }
        ]
      ]
    ]);
  });

  it('keeps an empty zone name as an empty title and sends only the later of two starts', async () => {
    const { live, calls } = fakeService();
    live.started({ at_epoch: START, zone_id: 'a', zone_name: 'First' });
    live.started({ at_epoch: START + 10, zone_id: 'b', zone_name: '' });
    await live.ended({ at_epoch: START + 20, zone_id: 'b', zone_name: '', outcome: 'loss', index: 2 }, at);
    expect(calls[1][3]).toEqual([expect.objectContaining({ title: '', zone_id: 'b', started_at: '2026-01-05T19:04:10.000Z' })]);
  });

  it('opens the import of another session on its first segment end', async () => {
    const { live, calls } = fakeService();
    for (const sessionId of ['s-1', 's-2', 's-2']) {
      live.started({ at_epoch: START, zone_id: null, zone_name: 'Arena' });
      await live.ended({ at_epoch: START + 1, zone_id: null, zone_name: 'Arena', outcome: null, index: null }, { ...at, sessionId });
    }
    expect(calls.map((c) => `${c[0]} ${c[1]} ${c[0] === 'stream' ? c[2] : (c[2] as { source_hash: string }).source_hash}`)).toEqual([
      'initiate s-1 stream:s-1:u-1',
      'stream s-1 imp-1',
      'initiate s-2 stream:s-2:u-1',
      'stream s-2 imp-2',
      'stream s-2 imp-2'
    ]);
  });

  it.each([
    ['no start before the end', false, at],
    ['no session', true, { ...at, sessionId: null }],
    ['local mode', true, { ...at, localMode: true }],
    ['nobody signed in', true, { ...at, userId: null }]
  ])('sends nothing with %s, and the segment is gone afterwards', async (_, started, context) => {
    const { live, calls } = fakeService();
    if (started) live.started({ at_epoch: START, zone_id: null, zone_name: 'Arena' });
    await live.ended({ at_epoch: START + 5, zone_id: null, zone_name: 'Arena', outcome: null, index: null }, context);
    expect(calls).toEqual([]);
    expect(live.pending).toBeNull();
  });

  it('warns and drops the segment when the import cannot be opened, and tries again at the next end', async () => {
    let refuse = true;
    const { live, calls, warnings } = fakeService({
      initiate: async (sessionId) => {
        calls.push(['initiate', sessionId]);
        if (refuse) throw new Error('down');
        return {
          import: { id: 'imp-9', filename: 'live', created_at: '', fight_count: 3 },
          already_imported: true,
          existing_fight_count: 3,
          existing_import_by: 'u-1'
        };
      }
    });
    const segment = async () => {
      live.started({ at_epoch: START, zone_id: null, zone_name: 'Arena' });
      await live.ended({ at_epoch: START + 5, zone_id: null, zone_name: 'Arena', outcome: null, index: null }, at);
    };
    await segment();
    refuse = false;
    await segment();
    expect(warnings).toEqual(['Could not open a live ACT stream']);
    expect(calls.map((c) => c.slice(0, 3).join(' '))).toEqual(['initiate s-1', 'initiate s-1', 'stream s-1 imp-9']);
  });

  it('only warns when a segment cannot be streamed', async () => {
    const { live, warnings } = fakeService({ stream: () => Promise.reject(new Error('502')) });
    live.started({ at_epoch: START, zone_id: null, zone_name: 'Arena' });
    await live.ended({ at_epoch: START + 5, zone_id: null, zone_name: 'Arena', outcome: null, index: null }, at);
    expect(warnings).toEqual(['Could not stream a segment']);
  });
});
