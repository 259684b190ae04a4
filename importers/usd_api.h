#pragma once
// The pxr modules, classes and constants the USD steps call, looked up once
// per process by check_usd_plugins and kept for its lifetime.

#include "importers/usd_python.h"

namespace vorn::usd {

struct UsdApi {
    PyObject* stageOpen;         // Usd.Stage.Open
    PyObject* loadAll;           // Usd.Stage.LoadAll
    PyObject* layerFindOrOpen;   // Sdf.Layer.FindOrOpen
    PyObject* variableExpression;  // Sdf.VariableExpression
    PyObject* isExpression;        // Sdf.VariableExpression.IsExpression
    PyObject* defaultTime;       // Usd.TimeCode.Default()
    PyObject* traversal;         // Usd.TraverseInstanceProxies(Usd.PrimDefaultPredicate)
    PyObject* getUpAxis;         // UsdGeom.GetStageUpAxis
    PyObject* getMetersPerUnit;  // UsdGeom.GetStageMetersPerUnit
    PyObject* meshClass;         // UsdGeom.Mesh
    PyObject* imageableClass;    // UsdGeom.Imageable
    PyObject* primvarsClass;     // UsdGeom.PrimvarsAPI
    PyObject* getGeomSubsets;    // UsdGeom.Subset.GetGeomSubsets
    PyObject* faceToken;         // "face"
    PyObject* materialBindToken; // "materialBind"
    PyObject* xformCacheClass;   // UsdGeom.XformCache
    PyObject* bindingClass;      // UsdShade.MaterialBindingAPI
    PyObject* materialClass;     // UsdShade.Material
    PyObject* shaderClass;       // UsdShade.Shader
    PyObject* isInput;           // UsdShade.Input.IsInput
    PyObject* getAttributeType;  // UsdShade.Utils.GetType
    PyObject* outputType;        // UsdShade.AttributeType.Output
    PyObject* isPackageRelative; // Ar.IsPackageRelativePath
    PyObject* splitPackagePath;  // Ar.SplitPackageRelativePathOuter
    PyObject* getResolver;       // Ar.GetResolver
    PyObject* resolvedPathClass; // Ar.ResolvedPath
};

// The table once check_usd_plugins has found every plugin; null otherwise.
// Call with the interpreter lock held.
const UsdApi* usd_api();

}  // namespace vorn::usd
