import type { PlacesReply } from './types';

export declare function previewPlaces(): PlacesReply;
