export { GroupsStore, GroupsStoreClass, putGroup, type NewGroup } from './groups.svelte';
export { ACTIVE_GROUP_KEY, readActiveGroup, resolveActiveGroup, writeActiveGroup } from './active';
export { groupInitial, groupKindLine, groupLabel, roleLabel, shortGameName } from './naming';
