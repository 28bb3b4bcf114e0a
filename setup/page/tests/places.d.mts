import type { PlacesReply } from '../src/types';

export declare const PLACES: PlacesReply;
