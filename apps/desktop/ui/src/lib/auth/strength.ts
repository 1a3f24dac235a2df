export interface PasswordStrength {
  score: 0 | 1 | 2 | 3 | 4;
  width: string;
  color: string;
  label: string;
}

const LEVELS: PasswordStrength[] = [
  { score: 0, width: '0%', color: 'var(--lp-ink-dim)', label: 'Enter a password' },
  { score: 1, width: '25%', color: 'var(--lp-danger)', label: 'Weak' },
  { score: 2, width: '55%', color: 'var(--lp-accent)', label: 'Okay' },
  { score: 3, width: '80%', color: 'var(--lp-success)', label: 'Strong' },
  { score: 4, width: '100%', color: 'var(--lp-success)', label: 'Excellent' }
];

export function passwordScore(password: string): number {
  if (!password) return 0;
  const met = [password.length >= 10, /[A-Z]/.test(password), /[0-9]/.test(password), /[^A-Za-z0-9]/.test(password)];
  return Math.max(1, met.filter(Boolean).length);
}

export const passwordStrength = (password: string): PasswordStrength => LEVELS[passwordScore(password)];

export type ConfirmState = { tone: 'neutral' | 'match' | 'mismatch'; label: string };

export function confirmState(password: string, confirmation: string): ConfirmState {
  if (!confirmation) return { tone: 'neutral', label: 'Re-enter to confirm' };
  return confirmation === password ? { tone: 'match', label: 'Passwords match' } : { tone: 'mismatch', label: 'Passwords do not match' };
}

/** The local refusal of a registration, or null when it may be sent. */
export function registerRefusal(password: string, confirmation: string): string | null {
  if (confirmation !== password) return 'Passwords do not match';
  if (password.length < 10) return 'Password must be at least 10 characters';
  return null;
}
