#!/usr/bin/env python3
"""Writes the playback benchmark's projects beside a cached clip:
  one.zinvo     the clip on V1 with its sound on A1
  many.zinvo    10,000 clips of one second each on V1, cut from the clip
  layers.zinvo  the clip on three video tracks, the upper two scaled down
usage: playback_projects.py FOLDER SOURCE CACHE WIDTH HEIGHT FPS FRAMES AUDIO_FRAMES"""
import json, sys

folder, source, cache = sys.argv[1:4]
width, height, fps, frames, audio_frames = map(int, sys.argv[4:9])
media = {"id": 1, "name": "clip", "source": source, "cache": cache,
         "video": {"width": width, "height": height, "fps_num": fps, "fps_den": 1,
                   "frames": frames, "depth": 8},
         "audio": {"frames": audio_frames}, "duration": frames / fps, "is_image": False}
settings = {"width": width, "height": height, "fps_num": fps, "fps_den": 1}
next_id = [100]


def new_id():
    next_id[0] += 1
    return next_id[0]


def clip(start, length, src_in, props=None, link=None):
    return {"id": new_id(), "media": 1, "start": start, "len": length, "src_in": src_in,
            "link": link, "props": props or {}}


def track(tid, kind, name, clips):
    return {"id": tid, "kind": kind, "name": name, "clips": clips,
            "mute": False, "lock": False, "hide": False}


def write(name, tracks):
    project = {"name": name, "settings": settings, "media": [media], "tracks": tracks,
               "next_id": next_id[0] + 1, "markers": []}
    with open(f"{folder}/{name}.zinvo", "w") as f:
        json.dump(project, f, indent=2)


video, audio = clip(0, frames, 0.0), clip(0, frames, 0.0)
video["link"], audio["link"] = audio["id"], video["id"]
write("one", [track(1, "Video", "V1", [video]), track(2, "Video", "V2", []),
              track(3, "Audio", "A1", [audio]), track(4, "Audio", "A2", [])])

many = [clip(i * fps, fps, float((i * fps) % max(frames - fps, 1))) for i in range(10000)]
write("many", [track(1, "Video", "V1", many), track(2, "Video", "V2", []),
               track(3, "Audio", "A1", []), track(4, "Audio", "A2", [])])

layers = [track(1, "Video", "V1", [clip(0, frames, 0.0)]),
          track(2, "Video", "V2", [clip(0, frames, 0.0, {"scale": 0.5, "x": -480})]),
          track(5, "Video", "V3", [clip(0, frames, 0.0, {"scale": 0.5, "x": 480})]),
          track(3, "Audio", "A1", []), track(4, "Audio", "A2", [])]
write("layers", layers)
