// What the page's test fakes answer, taken from the command contract (apps/desktop/contract/
// commands.json), so a fake cannot drift from what the core sends; and the one fake of the token
// commands that the unit and browser fakes share.
import { checkAnswer, examplesOf, loadContract } from '../scripts/contract.mjs';

export const contract = loadContract();

/** The core's status while nothing records. */
export const idleRecordingStatus = () => examplesOf(contract, 'RecordingStatus')[0];
/** The core's status while a replay buffer records. */
export const bufferingRecordingStatus = () => examplesOf(contract, 'RecordingStatus')[1];
/** The combat-log status of a core that follows nothing yet. */
export const idleActStatus = () => examplesOf(contract, 'ActStatus')[0];
/** The settings of a fresh profile. */
export const freshSettings = () => examplesOf(contract, 'AppSettings')[0];
/** No stored sign-in. */
export const noTokens = () => examplesOf(contract, 'StoredTokens')[0];

/** Throws when `value` is not what the contract says `command` answers. */
export function assertAnswerFits(command, value) {
  const faults = checkAnswer(contract, command, value);
  if (faults.length) throw new Error(`The fake's answer breaks the contract: ${faults.join('; ')}`);
  return value;
}

export const TOKEN_COMMANDS = ['store_token', 'store_tokens', 'get_stored_token', 'get_stored_tokens', 'clear_token'];

/**
 * One token command as the core answers it, on `holder.tokens` (a `{ token, refresh_token }` pair
 * the fake keeps). The caller checks the name against TOKEN_COMMANDS first.
 */
export function answerTokenCommand(holder, cmd, args) {
  switch (cmd) {
    case 'get_stored_tokens':
      return { ...holder.tokens };
    case 'get_stored_token':
      return holder.tokens.token;
    case 'store_token':
      holder.tokens.token = args.token ?? null;
      return null;
    case 'store_tokens':
      holder.tokens.token = args.token ?? null;
      if (args.refreshToken != null) holder.tokens.refresh_token = args.refreshToken;
      return null;
    case 'clear_token':
      holder.tokens = noTokens();
      return null;
    default:
      throw new Error(`${cmd} is not a token command`);
  }
}
