// The director table is shared with the core's fight detector: CMake compiles the detector's
// table from the same file this parser imports. These cases hold the two sides together: the
// core is built from this very file, and the parser ends a pull on exactly the commands the
// file says end one, as the detector does.

import { describe, expect, it } from 'vitest';
import coreBuild from '../../../../CMakeLists.txt?raw';
import { cast, director, parse } from './lines.fixture.js';

interface DirectorEntry {
  command: string;
  name: string;
  ends?: 'wipe' | 'clear';
}

// The JSON files beside the parser, as text, by their path from here.
const SHARED = import.meta.glob<string>('./*.json', { query: '?raw', import: 'default', eager: true });

// The file named in the core's build, as the core's build reads it.
function tableTheCoreIsBuiltFrom(): { path: string; commands: DirectorEntry[] } {
  const named = /tarvio_director_commands\("\$\{CMAKE_CURRENT_SOURCE_DIR\}\/ui\/src\/lib\/actlog\/([^"/]+)"/.exec(coreBuild);
  expect(named, 'CMakeLists.txt builds the detector table from a file beside the parser').not.toBeNull();
  const path = `./${named![1]}`;
  expect(SHARED[path], `${path} is beside the parser`).toBeDefined();
  return { path, commands: JSON.parse(SHARED[path]).commands };
}

describe('the director table shared with the live fight detector', () => {
  const live = tableTheCoreIsBuiltFrom();

  it('is the file the parser imports', () => {
    expect(live.path).toBe('./directorCommands.json');
    expect(live.commands.length).toBeGreaterThan(0);
    expect(live.commands.filter((c) => c.ends === 'wipe').map((c) => c.command)).toEqual(['40000005', '40000010']);
    expect(live.commands.filter((c) => c.ends === 'clear').map((c) => c.command)).toEqual(['40000002', '40000003']);
  });

  it.each(live.commands.flatMap((c) => [c, { ...c, command: c.command.toUpperCase() }]))(
    'the parser ends a pull on $command exactly when the live table says so',
    ({ command, name, ends }) => {
      const result = parse(cast(0), director(10, command), cast(11));
      expect(result.sync_points.find((s) => s.kind === 'director')?.label).toBe(name);
      if (ends) {
        expect(result.encounters[0]).toMatchObject({ end_reason: ends, ended_at: expect.any(String) });
        expect(result.encounters[0].ended_at).toBe(result.sync_points.find((s) => s.kind === 'director')?.timestamp);
      } else {
        expect(result.encounters).toHaveLength(1);
        expect(result.encounters[0].end_reason).toBe('log_end');
      }
    }
  );

  it('a command outside the table ends nothing and is named by its text', () => {
    const result = parse(cast(0), director(10, '8000000A'), cast(11));
    expect(result.sync_points.find((s) => s.kind === 'director')?.label).toBe('Director 8000000A');
    expect(result.encounters.map((e) => e.end_reason)).toEqual(['log_end']);
  });
});
