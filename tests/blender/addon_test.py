# Blender's side of addon_test.sh, in one Blender process. Run as
#   blender -b --factory-startup --python-exit-code 1 --python addon_test.py -- DIR ZIP
# DIR holds bin/ (the programs), empty/, a/ and b/ (each the bundled track
# with its objects), c/ (the track and its tree), bad.3do (not an object file) and out/ (for the export).
import os
import sys

import bpy

work, addon_zip = sys.argv[sys.argv.index("--") + 1:]
module = "meshtools_blender"


def reported_error(operator, **arguments):
    """The error an operator reports: bpy.ops raises it as a RuntimeError."""
    try:
        result = operator(**arguments)
    except RuntimeError as error:
        message = str(error)
        assert "Traceback" not in message, message
        print("ok: reported", message.strip())
        return message
    raise AssertionError(f"{operator} gave {result}, no error")


def placement(collection, data_offset):
    found = [o for o in collection.all_objects if o.get("data_offset") == data_offset]
    assert len(found) == 1, (collection.name, data_offset, found)
    return found[0]


def make_active(obj):
    bpy.context.view_layer.objects.active = obj
    bpy.context.view_layer.update()


bpy.ops.preferences.addon_install(filepath=addon_zip)
bpy.ops.preferences.addon_enable(module=module)
preferences = bpy.context.preferences.addons[module].preferences
preferences.programs_folder = f"{work}/bin"

# Two tracks imported: each in a collection of its own, remembering its path.
for folder in ("a", "b"):
    assert bpy.ops.import_scene.meshtools(filepath=f"{work}/{folder}/track.3do") == {"FINISHED"}
tracks = {c["meshtools_track"]: c for c in bpy.data.collections if "meshtools_track" in c}
assert sorted(tracks) == [f"{work}/a/track.3do", f"{work}/b/track.3do"], tracks
track_a, track_b = tracks[f"{work}/a/track.3do"], tracks[f"{work}/b/track.3do"]
for collection in (track_a, track_b):
    offsets = sorted(o["data_offset"] for o in collection.all_objects if "data_offset" in o)
    assert offsets == [160, 220, 252, 308], (collection.name, offsets)
    assert list(placement(collection, 220)["orientation"]) == [90, 0, 0]
    # The placed objects' meshes came with the track.
    assert placement(collection, 252).type == "MESH"

# A tree moved in track a and applied: only track a's collection goes out,
# so track b's nodes of the same data offsets do not mix in.
tree = placement(track_a, 160)
tree.location.x += 0.5
make_active(tree)
# The dry run whose lines the menu's confirmation shows (a headless Blender
# has no window for the dialog: it runs the operator without it).
lines = sys.modules[module].dry_run(bpy.context)
assert lines == ["data offset 160, file offset 212, TREE: x 10000 -> 60000",
                 "1 placement would change; nothing written (dry run)"], lines
assert bpy.ops.object.meshtools_apply() == {"FINISHED"}
# Applied once more: nothing changes.
assert bpy.ops.object.meshtools_apply() == {"FINISHED"}

# A refused apply (a scaled placement) reports meshplace's message and
# leaves track b as it was.
house = placement(track_b, 252)
house.scale = (2, 2, 2)
make_active(house)
message = reported_error(bpy.ops.object.meshtools_apply)
assert '"HOUSE.001": it is rotated or scaled' in message and "scene.glb" not in message, message
house.scale = (1, 1, 1)

# A failing program (status 3) reports its own message.
message = reported_error(bpy.ops.import_scene.meshtools, filepath=f"{work}/bad.3do")
assert "Couldn't read 3do header" in message, message

# Missing programs: the message names the program and the preferences.
preferences.programs_folder = f"{work}/empty"
message = reported_error(bpy.ops.import_scene.meshtools, filepath=f"{work}/a/track.3do")
assert "meshconv not found" in message and "Programs folder" in message, message
make_active(tree)
message = reported_error(bpy.ops.object.meshtools_apply)
assert "meshplace not found" in message, message
message = reported_error(bpy.ops.export_scene.meshtools, filepath=f"{work}/out/missing.3do")
assert "meshimport not found" in message, message
preferences.programs_folder = f"{work}/bin"

# A track whose house is not beside it (a warning, the house's placement
# empty) and an object alone; the programs found on PATH, with no folder set.
preferences.programs_folder = ""
os.environ["PATH"] = f"{work}/bin{os.pathsep}{os.environ['PATH']}"
for path, objects, placements in ((f"{work}/c/track.3do", 5, 4), (f"{work}/c/tree.3do", 1, 0)):
    assert bpy.ops.import_scene.meshtools(filepath=path) == {"FINISHED"}
    collection = next(c for c in bpy.data.collections if c.get("meshtools_track") == path)
    assert len(collection.all_objects) == objects, (path, list(collection.all_objects))
    assert sum("data_offset" in o for o in collection.all_objects) == placements, path
track_c = next(c for c in bpy.data.collections if c.get("meshtools_track") == f"{work}/c/track.3do")
assert placement(track_c, 252).type == "EMPTY"
preferences.programs_folder = f"{work}/bin"

# A Blender-made object exported at a scale of its own: a cube of material
# colour_4, one face of a material that meshimport matches to a colour.
bpy.ops.object.select_all(action="DESELECT")
bpy.ops.mesh.primitive_cube_add(size=0.5)
cube = bpy.context.active_object
cube.data.materials.append(bpy.data.materials.new("colour_4"))
paint = bpy.data.materials.new("Paint")
paint.diffuse_color = (0.8, 0.05, 0.05, 1)
cube.data.materials.append(paint)
cube.data.polygons[0].material_index = 1
cube.select_set(True)
result = bpy.ops.export_scene.meshtools(filepath=f"{work}/out/cube.3do", scale=1000)
assert result == {"FINISHED"}, result
