#pragma once
#include "Form.h"
#include "HostContext.h"

// The column-structure editor window.
class TkhlxForm : public pay::Form {
    Q_OBJECT
public:
    TkhlxForm(pay::Application* owner, const HostContext& context, QWidget* parent = nullptr);
    ~TkhlxForm() override;

protected:
    void FormCreate() override;

private:
    const HostContext& m_context;
};
