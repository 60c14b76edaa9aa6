/*
 * Tests class membership by following base-class links and comparing record addresses, not names;
 * CObject's null base ends the walk.
 */
#include "object.h"

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

const CRuntimeClass *CObject::GetRuntimeClass() const
{
    return &classCObject;
}

bool CObject::IsKindOf(const CRuntimeClass *cls) const
{
    for (const CRuntimeClass *c = GetRuntimeClass(); c != nullptr; c = c->m_pBaseClass) {
        if (c == cls)
            return true;
    }
    return false;
}
