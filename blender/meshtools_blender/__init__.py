# meshtools in Blender: object files and tracks imported and exported through
# the meshtools programs (meshconv, meshimport, meshplace), which are looked
# up in the folder the add-on's preferences give, else on PATH.
import os
import shutil
import subprocess
import tempfile

import bpy
from bpy.props import FloatProperty, StringProperty
from bpy_extras.io_utils import ExportHelper, ImportHelper

bl_info = {
    "name": "meshtools",
    "author": "meshtools maintainers",
    "version": (0, 1, 0),
    "blender": (3, 4, 0),
    "location": "File > Import / Export > meshtools; Object context menu",
    "description": "Import object files and tracks (.3do), export objects, "
                   "write moved placements back to their track",
    "category": "Import-Export",
}

# The custom property of an imported track's collection: the track's path.
TRACK_PATH = "meshtools_track"
# The most lines of a dry run that the confirmation shows.
DIALOG_LINES = 24


class ProgramError(Exception):
    """A program that is missing, could not run or failed: its message."""


class MeshtoolsPreferences(bpy.types.AddonPreferences):
    bl_idname = __name__

    programs_folder: StringProperty(
        name="Programs folder",
        description="Folder holding meshconv, meshimport and meshplace; "
                    "empty: they are looked up on PATH",
        subtype="DIR_PATH",
    )

    def draw(self, context):
        self.layout.prop(self, "programs_folder")


def program_path(context, name):
    addon = context.preferences.addons.get(__name__)
    folder = addon.preferences.programs_folder if addon else ""
    if folder:
        folder = bpy.path.abspath(folder)
        found = shutil.which(name, path=folder)
        if not found:
            raise ProgramError(f"{name} not found in {folder} (the meshtools add-on's "
                               "Programs folder, in Edit > Preferences > Add-ons)")
        return found
    found = shutil.which(name)
    if not found:
        raise ProgramError(f"{name} not found on PATH: install meshtools, or set the "
                           "meshtools add-on's Programs folder in Edit > Preferences > Add-ons")
    return found


def run(context, name, *args):
    """Runs the program NAME with ARGS; its output, or ProgramError with its message."""
    command = [program_path(context, name), *args]
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace")
    except OSError as error:
        raise ProgramError(f"{name} could not be run: {error}") from None
    if done.returncode != 0:
        # The line that ends every failure says nothing a report needs.
        lines = [line for line in (done.stderr or done.stdout).strip().splitlines()
                 if line != "Abnormal program termination"]
        raise ProgramError("\n".join(lines) or f"{name} failed with status {done.returncode}")
    return done


def system_message(error):
    """The message of an OSError, as a program gives it."""
    return f"{error.filename}: {error.strerror}" if error.filename else str(error)


def reported(operator, work, *args):
    """The result of WORK(ARGS) for OPERATOR, its failure reported and never raised."""
    try:
        return work(*args)
    except ProgramError as error:
        message = str(error)
    except OSError as error:  # a temporary file or folder
        message = system_message(error)
    operator.report({"ERROR"}, message)
    return {"CANCELLED"}


def report_lines(operator, kind, text):
    for line in text.splitlines():
        if line.strip():
            operator.report({kind}, line)


def import_scene(scene, what):
    """Imports the glb SCENE; the objects it made."""
    before = set(bpy.data.objects)
    try:
        # Debian's Blender with Debian's numpy fails with the default shading.
        bpy.ops.import_scene.gltf(filepath=scene, import_shading="FLAT")
    except RuntimeError as error:
        raise ProgramError(f"{what} could not be imported: {error}") from None
    return [obj for obj in bpy.data.objects if obj not in before]


def all_layer_collections(layer):
    yield layer
    for child in layer.children:
        yield from all_layer_collections(child)


class IMPORT_OT_meshtools(bpy.types.Operator, ImportHelper):
    """Import an object file, or a track with the objects it places found beside it"""
    bl_idname = "import_scene.meshtools"
    bl_label = "Import meshtools"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".3do"
    filter_glob: StringProperty(default="*.3do;*.3DO", options={"HIDDEN"})

    def execute(self, context):
        return reported(self, self.import_track, context)

    def import_track(self, context):
        track = os.path.abspath(self.filepath)
        with tempfile.TemporaryDirectory(prefix="meshtools-") as scratch:
            scene = os.path.join(scratch, "scene.glb")
            done = run(context, "meshconv", "--scene", "-o", scene, track)
            report_lines(self, "WARNING", done.stderr)
            objects = import_scene(scene, f"The scene of {track}")
        collection = bpy.data.collections.new(os.path.basename(track))
        collection[TRACK_PATH] = track
        context.scene.collection.children.link(collection)
        for obj in objects:
            for other in list(obj.users_collection):
                other.objects.unlink(obj)
            collection.objects.link(obj)
        placements = sum(1 for obj in objects if "data_offset" in obj)
        self.report({"INFO"}, f"Imported {os.path.basename(track)}: {placements} placements")
        return {"FINISHED"}


class EXPORT_OT_meshtools(bpy.types.Operator, ExportHelper):
    """Export the selected objects (or the scene) as a new object file"""
    bl_idname = "export_scene.meshtools"
    bl_label = "Export meshtools"

    filename_ext = ".3do"
    filter_glob: StringProperty(default="*.3do;*.3DO", options={"HIDDEN"})
    scale: FloatProperty(
        name="Scale",
        description="Object file units per Blender unit",
        default=100000.0, min=1e-6, soft_max=1e7,
    )

    def execute(self, context):
        return reported(self, self.export_object, context)

    def export_object(self, context):
        output = os.path.abspath(self.filepath)
        done = self.export(context, output)
        report_lines(self, "INFO", done.stdout)
        report_lines(self, "WARNING", done.stderr)
        self.report({"INFO"}, f"Wrote {output}")
        return {"FINISHED"}

    def export(self, context, output):
        program_path(context, "meshimport")  # missing: before anything is written
        # The model goes beside the output, where meshimport finds the object
        # files that empties named after them place.
        handle, model = tempfile.mkstemp(prefix=".meshtools-", suffix=".glb",
                                         dir=os.path.dirname(output))
        os.close(handle)
        try:
            try:
                bpy.ops.export_scene.gltf(filepath=model, export_format="GLB",
                                          use_selection=bool(context.selected_objects),
                                          export_extras=True, export_yup=True, export_apply=True)
            except RuntimeError as error:
                raise ProgramError(f"The glTF export failed: {error}") from None
            return run(context, "meshimport", "--force", "--scale", repr(self.scale),
                       "-o", output, model)
        finally:
            os.remove(model)


def track_collection(context):
    """The collection of the imported track that the active object is in."""
    tracks = [c for c in context.scene.collection.children_recursive if TRACK_PATH in c]
    obj = context.active_object
    if obj is not None:
        for collection in tracks:
            if obj.name in collection.all_objects:
                return collection
    if len(tracks) == 1:
        return tracks[0]
    if not tracks:
        raise ProgramError("No imported track in this scene (File > Import > meshtools)")
    raise ProgramError("Several tracks are imported: select an object of the one to apply")


def apply_placements(context, *options):
    """Exports the track's collection alone and runs meshplace --apply OPTIONS on it."""
    collection = track_collection(context)
    track = collection[TRACK_PATH]
    view_layer = context.view_layer
    layer = next(l for l in all_layer_collections(view_layer.layer_collection)
                 if l.collection == collection)
    active = view_layer.active_layer_collection
    with tempfile.TemporaryDirectory(prefix="meshtools-") as scratch:
        scene = os.path.join(scratch, "scene.glb")
        view_layer.active_layer_collection = layer
        try:
            bpy.ops.export_scene.gltf(filepath=scene, export_format="GLB", export_extras=True,
                                      export_yup=True, use_active_collection=True)
        except RuntimeError as error:
            raise ProgramError(f"The glTF export failed: {error}") from None
        finally:
            view_layer.active_layer_collection = active
        try:
            return run(context, "meshplace", "--apply", *options, scene, track)
        except ProgramError as error:
            # Its messages name the nodes of the export, which is gone.
            raise ProgramError(str(error).replace(scene, f"collection {collection.name}")) from None


def dry_run(context):
    """The lines of meshplace --apply --dry-run for the track: what would change."""
    return apply_placements(context, "--dry-run").stdout.strip().splitlines()


class OBJECT_OT_meshtools_apply(bpy.types.Operator):
    """Write the placements moved in Blender back into the imported track's file"""
    bl_idname = "object.meshtools_apply"
    bl_label = "Apply placements to track"

    # The dry run's lines, shown in the confirmation.
    changes: StringProperty(options={"HIDDEN", "SKIP_SAVE"})

    def invoke(self, context, event):
        return reported(self, self.confirm, context)

    def confirm(self, context):
        lines = dry_run(context)
        if not lines or lines[-1].startswith("0 placements"):
            self.report({"INFO"}, "Nothing to apply: no placement changed")
            return {"CANCELLED"}
        self.changes = "\n".join(lines)
        return context.window_manager.invoke_props_dialog(self, width=560)

    def draw(self, context):
        self.layout.label(text="Write these changes into the track?")
        lines = self.changes.splitlines()
        if len(lines) > DIALOG_LINES:  # the changes' first lines and the count
            lines = lines[:DIALOG_LINES - 2] + [f"... {len(lines) - DIALOG_LINES + 1} more lines", lines[-1]]
        for line in lines:
            self.layout.label(text=line)

    def execute(self, context):
        return reported(self, self.apply, context)

    def apply(self, context):
        done = apply_placements(context)
        lines = done.stdout.strip().splitlines()
        report_lines(self, "WARNING", done.stderr)
        self.report({"INFO"}, lines[-1] if lines else "No placement changed")
        return {"FINISHED"}


def menu_import(self, context):
    self.layout.operator(IMPORT_OT_meshtools.bl_idname, text="meshtools object or track (.3do)")


def menu_export(self, context):
    self.layout.operator(EXPORT_OT_meshtools.bl_idname, text="meshtools object (.3do)")
    self.layout.operator(OBJECT_OT_meshtools_apply.bl_idname)


def menu_object(self, context):
    self.layout.separator()
    self.layout.operator(OBJECT_OT_meshtools_apply.bl_idname)


classes = (MeshtoolsPreferences, IMPORT_OT_meshtools, EXPORT_OT_meshtools, OBJECT_OT_meshtools_apply)


def register():
    for cls in classes:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)
    bpy.types.TOPBAR_MT_file_export.append(menu_export)
    bpy.types.VIEW3D_MT_object_context_menu.append(menu_object)


def unregister():
    bpy.types.VIEW3D_MT_object_context_menu.remove(menu_object)
    bpy.types.TOPBAR_MT_file_export.remove(menu_export)
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    for cls in reversed(classes):
        bpy.utils.unregister_class(cls)
