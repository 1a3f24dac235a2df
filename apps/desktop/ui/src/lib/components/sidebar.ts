import type { GroupView, ServiceUser } from '$lib/api/types';

export interface NavItem {
  id: string;
  label: string;
  glyph: string;
  target: string;
  matches: (path: string) => boolean;
  badge?: boolean;
}

const startsWith = (prefix: string) => (path: string) => path.startsWith(prefix);

export function navItems(activeGroup: GroupView | null | undefined, updateBadge: boolean): NavItem[] {
  const items: NavItem[] = [
    { id: 'sessions', label: 'Sessions', glyph: 'S', target: '/', matches: (path) => path === '/' },
    { id: 'library', label: 'Library', glyph: 'L', target: '/library', matches: startsWith('/library') },
    { id: 'timeline', label: 'Timeline', glyph: 'T', target: '/timeline', matches: startsWith('/timeline') },
    { id: 'parses', label: 'Parses', glyph: 'P', target: '/parses', matches: startsWith('/parses') },
    { id: 'history', label: 'History', glyph: 'H', target: '/history', matches: startsWith('/history') }
  ];
  if (activeGroup) {
    items.push({
      id: 'roster',
      label: activeGroup.name,
      glyph: 'R',
      target: `/static/${encodeURIComponent(activeGroup.id)}`,
      matches: (path) => path.startsWith('/static') && !path.includes('/session/')
    });
  }
  items.push({ id: 'settings', label: 'Settings', glyph: '⚙', target: '/settings', matches: startsWith('/settings'), badge: updateBadge });
  return items;
}

export function footerText(user: ServiceUser | null, localMode: boolean) {
  const source = user?.username || user?.email || '';
  return {
    initials: user ? source.slice(0, 2).toUpperCase() : '··',
    name: user?.username || 'Signed out',
    sub: localMode ? 'Local Raid Mode' : (user?.email ?? '')
  };
}
