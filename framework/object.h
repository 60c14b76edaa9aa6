// The root of the framework's classes: run-time class information by name.
#pragma once

struct CRuntimeClass {
    const char *m_lpszClassName;
    const CRuntimeClass *m_pBaseClass;
};

class CObject {
public:
    virtual ~CObject() = default;
    virtual const CRuntimeClass *GetRuntimeClass() const;
    // True when this object's class is `cls` or derives from it.
    bool IsKindOf(const CRuntimeClass *cls) const;

    static const CRuntimeClass classCObject;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// In the class body: the class's own run-time information.
#define DECLARE_DYNAMIC(class_name)                                   \
public:                                                               \
    static const CRuntimeClass class##class_name;                     \
    const CRuntimeClass *GetRuntimeClass() const override;

// In one source file: the class's name and its base.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                    \
    const CRuntimeClass class_name::class##class_name = {#class_name,                     \
                                                         RUNTIME_CLASS(base_class_name)}; \
    const CRuntimeClass *class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
